#pragma once
// A FUSE file system of the tests' own, served by a thread of the process
// that mounts it: an empty folder that answers (how full it is, its own
// attributes, an empty listing) until it is told to hold, and from then on
// reads every request and never answers it, as the server of a share that
// went away mid-way does (sshfs whose server is gone). The kernel waits for
// such an answer without letting even SIGKILL through: a thread caught
// there cannot end, nor can the process that holds it. Ending the server
// aborts the connection, which lets every such wait go, and detaches the
// mount. It needs no test framework, so that a helper program serves it
// too (tests/tools/fuse_holder.cpp).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clarn::test {

// Opens /dev/fuse (close-on-exec, with `open_flags` added) and mounts
// through it, at `at`, a FUSE file system named `name` that this process
// serves, with `more_options` after the usual ones. The descriptor; -1, and
// why in `why_not`, when either step fails.
int mount_fuse(const std::filesystem::path& at, const char* name, int open_flags, const std::string& more_options,
               std::string& why_not);

class HoldingFuse {
 public:
  // Mounts at `at` (made when missing). The first `answers` requests after
  // the connection's start are answered and every later one held; with -1,
  // every request is answered until hold().
  explicit HoldingFuse(const std::filesystem::path& at, int answers = -1);
  ~HoldingFuse();
  HoldingFuse(const HoldingFuse&) = delete;
  HoldingFuse& operator=(const HoldingFuse&) = delete;

  // Why it could not be mounted; "" when it is.
  const std::string& why_not() const { return why_not_; }
  // From now on every request read is held, never answered.
  void hold();
  // Holds from the first request to look up `name` on: the server goes
  // away just as something reaches that entry.
  void hold_at_lookup(std::string name);
  // Holds from the first request to open a folder for listing on: the
  // server goes away just as a walk enters the mount.
  void hold_at_listing();
  // Aborts the connection (every call still waiting on it fails at once,
  // so the threads and processes it held go on) and detaches the mount.
  void end();
  // The operation codes of the requests read so far, in order, the
  // connection's start (FUSE_INIT) left out.
  std::vector<uint32_t> requests() const;
  // How many requests it holds unanswered.
  int held() const;

 private:
  void serve();
  void reply(uint64_t unique, int error, const void* body, size_t size);
  void answer(uint32_t opcode, uint64_t unique, const char* body, size_t size);

  std::filesystem::path at_;
  int fd_ = -1;
  int stop_ = -1;  // an eventfd that ends the serving thread
  bool mounted_ = false;
  std::string why_not_;
  std::thread server_;
  std::atomic<int> answers_left_;
  mutable std::mutex lock_;
  std::string hold_at_;
  bool hold_at_listing_ = false;
  std::vector<uint32_t> requests_;
  int held_ = 0;
};

}  // namespace clarn::test
