/*
 * Mounts a FUSE file system through /dev/fuse and serves it on its own thread. serve polls the
 * device beside a stop eventfd, records each request's opcode under lock_, and then either answers
 * it through answer and reply or counts it as held. answers_left_ is the shared budget: the
 * constructor sets it, hold and the hold_at triggers drop it to zero, and serve takes one per
 * answered request. end stops the thread before it closes the descriptor and detaches the mount.
 */
#include "fuse_server.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace clarn::test {

namespace {

// The kernel refuses a read of its requests into less than this.
constexpr size_t kReadBuffer = 64 * 1024 + 4096;

fuse_attr root_attributes() {
  fuse_attr a{};
  a.ino = FUSE_ROOT_ID;
  a.mode = S_IFDIR | 0755;
  a.nlink = 2;
  a.uid = ::getuid();
  a.gid = ::getgid();
  a.blksize = 4096;
  return a;
}

}  // namespace

int mount_fuse(const std::filesystem::path& at, const char* name, int open_flags, const std::string& more_options,
               std::string& why_not) {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC | open_flags);
  if (fd < 0) {
    why_not = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    return -1;
  }
  // more_options is appended as given, so it must begin with a comma, as ",allow_other" does.
  const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                              ",group_id=" + std::to_string(::getgid()) + more_options;
  if (::mount(name, at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not = std::string("cannot mount a FUSE file system here: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

HoldingFuse::HoldingFuse(const std::filesystem::path& at, int answers) : at_(at), answers_left_(answers) {
  std::error_code ec;
  std::filesystem::create_directories(at_, ec);
  // The descriptor is non-blocking, so a read with no request waiting returns at once, and serve
  // does its waiting in poll. If mounting fails, no thread starts and why_not_ says why.
  fd_ = mount_fuse(at_, "clarn-test-held", O_NONBLOCK, ",allow_other", why_not_);
  if (fd_ < 0) return;
  mounted_ = true;
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  server_ = std::thread([this] { serve(); });
}

HoldingFuse::~HoldingFuse() { end(); }

void HoldingFuse::hold() { answers_left_.store(0); }

void HoldingFuse::hold_at_lookup(std::string name) {
  std::lock_guard hold(lock_);
  hold_at_ = std::move(name);
}

void HoldingFuse::hold_at_listing() {
  std::lock_guard hold(lock_);
  hold_at_listing_ = true;
}

void HoldingFuse::end() {
  if (server_.joinable()) {
    const uint64_t one = 1;
    // The eventfd write wakes serve's poll. Joining before the descriptor closes keeps the thread
    // from reading a closed descriptor. Every field is reset afterwards, so a second call, such as
    // the destructor's, does nothing.
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    server_.join();
  }
  // The last descriptor of the connection closed aborts it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (stop_ >= 0) ::close(stop_);
  stop_ = -1;
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  mounted_ = false;
}

std::vector<uint32_t> HoldingFuse::requests() const {
  std::lock_guard hold(lock_);
  return requests_;
}

int HoldingFuse::held() const {
  std::lock_guard hold(lock_);
  return held_;
}

void HoldingFuse::reply(uint64_t unique, int error, const void* body, size_t size) {
  char out[sizeof(fuse_out_header) + 512] = {};
  fuse_out_header header{};
  // On an error only the header is sent: len counts the body only when error is 0.
  header.len = static_cast<uint32_t>(sizeof header + (error == 0 ? size : 0));
  header.error = error;
  header.unique = unique;
  std::memcpy(out, &header, sizeof header);
  if (error == 0 && size > 0) std::memcpy(out + sizeof header, body, size);
  [[maybe_unused]] const ssize_t n = ::write(fd_, out, header.len);
}

void HoldingFuse::answer(uint32_t opcode, uint64_t unique, const char* body, size_t size) {
  switch (opcode) {
    case FUSE_INIT: {
      fuse_init_in in{};
      std::memcpy(&in, body, std::min(size, sizeof in));
      fuse_init_out out{};
      out.major = FUSE_KERNEL_VERSION;
      // The reply uses the lower of the kernel's minor version and the one this header knows, so
      // both sides speak it.
      out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
      out.max_readahead = in.max_readahead;
      out.max_background = 16;
      out.congestion_threshold = 12;
      out.max_write = 4096;
      out.time_gran = 1;
      out.max_pages = 1;
      return reply(unique, 0, &out, sizeof out);
    }
    case FUSE_STATFS: {
      fuse_statfs_out out{};
      out.st.blocks = 1000;
      out.st.bfree = 500;
      out.st.bavail = 500;
      out.st.files = 100;
      out.st.ffree = 50;
      out.st.bsize = 4096;
      out.st.frsize = 4096;
      out.st.namelen = 255;
      return reply(unique, 0, &out, sizeof out);
    }
    // Every lookup fails, so the root is the only node the kernel knows, and each getattr gets its
    // attributes.
    case FUSE_GETATTR: {
      fuse_attr_out out{};
      out.attr = root_attributes();
      return reply(unique, 0, &out, sizeof out);
    }
    case FUSE_OPENDIR: {
      fuse_open_out out{};
      out.fh = 1;
      return reply(unique, 0, &out, sizeof out);
    }
    case FUSE_LOOKUP: return reply(unique, -ENOENT, nullptr, 0);
    case FUSE_READDIR:
    case FUSE_RELEASEDIR:
    case FUSE_ACCESS:
    case FUSE_FLUSH:
    // An empty readdir answer ends the listing, so the folder reads as empty.
    case FUSE_RELEASE: return reply(unique, 0, nullptr, 0);
    default: return reply(unique, -ENOSYS, nullptr, 0);
  }
}

void HoldingFuse::serve() {
  std::vector<char> buffer(kReadBuffer);
  for (;;) {
    pollfd fds[] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got < 0) {
      // These errors leave the connection up, so the loop polls again; any other error ends
      // serving.
      if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
      return;  // the mount went (ENODEV)
    }
    if (static_cast<size_t>(got) < sizeof(fuse_in_header)) continue;
    fuse_in_header in{};
    std::memcpy(&in, buffer.data(), sizeof in);
    const char* body = buffer.data() + sizeof in;
    const size_t size = static_cast<size_t>(got) - sizeof in;
    // The connection's start is answered even while holding, and it is kept out of both requests_
    // and the budget.
    if (in.opcode == FUSE_INIT) {
      answer(in.opcode, in.unique, body, size);
      continue;
    }
    {
      // The hold triggers are checked before the budget is read, so the request that trips one is
      // itself held.
      std::lock_guard hold(lock_);
      requests_.push_back(in.opcode);
      // A lookup's body is the name looked up, ending with a NUL.
      if (in.opcode == FUSE_LOOKUP && !hold_at_.empty() && std::string(body, strnlen(body, size)) == hold_at_)
        answers_left_.store(0);
      if (in.opcode == FUSE_OPENDIR && hold_at_listing_) answers_left_.store(0);
    }
    // Neither asks for an answer.
    if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET || in.opcode == FUSE_INTERRUPT) continue;
    // The budget is decremented only while it is positive, and left ends as the value before the
    // decrement. With answers 2, the first two requests see 2 and 1 and are answered; the third
    // sees 0 and is held. A budget of -1 never changes, so every request is answered.
    int left = answers_left_.load();
    while (left > 0 && !answers_left_.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      std::lock_guard hold(lock_);
      ++held_;
      continue;
    }
    answer(in.opcode, in.unique, body, size);
  }
}

}  // namespace clarn::test
