/*
 * Runs a loopback HTTP server on one thread. The constructor binds and listens, then starts
 * serve(), which accepts one connection at a time. read_request() parses each request, and
 * handle() records it under mutex_, wakes wait_for_requests(), picks a reply and writes it. A
 * reply for the exact path wins over the common reply and its hold counter. Every blocking wait
 * also polls the stop pipe, so the destructor can wake the thread and join it.
 */
#include "recording_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace clarn::test {

namespace {

std::string lower(std::string text) {
  // The cast through unsigned char keeps tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  // Strips leading spaces and tabs and trailing spaces, tabs and CR; " text/plain \r" gives
  // "text/plain", and an all-blank value gives "".
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// False once the peer has gone.
bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; EINTR retries, and any
    // other failure or a zero write reports the peer gone.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 500: return "Internal Server Error";
    // Codes outside this list still produce a valid status line.
    default: return "Status";
  }
}

}  // namespace

RecordingHttpServer::RecordingHttpServer(uint16_t port) {
  // The read end is polled next to every socket; one byte written into it stops the thread.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  const int reuse = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // getsockname reads back the bound port, so port 0 yields the one the kernel picked.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::system_error(errno, std::generic_category(), "bind/listen");
  port_ = ntohs(addr.sin_port);
  // port_ is set before the thread starts, so the thread never reads it half-made.
  thread_ = std::thread([this] { serve(); });
}

RecordingHttpServer::~RecordingHttpServer() {
  char byte = 1;
  // The byte wakes whichever poll the thread sits in, including one inside a held reply, and the
  // join comes before the descriptors it uses are closed.
  if (::write(stop_pipe_[1], &byte, 1) < 0) {
    // The pipe cannot be full or closed here; nothing else to do.
  }
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string RecordingHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RecordingHttpServer::set_reply(int status, std::string body) {
  std::lock_guard lock(mutex_);
  reply_status_ = status;
  reply_body_ = std::move(body);
}

void RecordingHttpServer::set_reply_for(const std::string& path, StubReply reply) {
  std::lock_guard lock(mutex_);
  path_replies_[path] = std::move(reply);
}

void RecordingHttpServer::hold_next(size_t count) {
  std::lock_guard lock(mutex_);
  // The count replaces any earlier one instead of adding to it.
  hold_ = count;
}

std::vector<RecordedRequest> RecordingHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RecordingHttpServer::wait_for_requests(size_t count, std::chrono::milliseconds guard) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked first, so requests recorded earlier count; false means the guard ran
  // out.
  return recorded_.wait_for(lock, guard, [&] { return requests_.size() >= count; });
}

// Waits until fd has data (or the peer hung up); false when the server stops.
bool RecordingHttpServer::wait_readable(int fd) const {
  // No timeout; the stop pipe is checked before fd so stopping wins even when data is ready, and a
  // hang-up on fd also returns true so the next recv sees 0.
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

void RecordingHttpServer::serve() {
  for (;;) {
    if (!wait_readable(listen_fd_)) return;
    // A failed accept only retries; while one client is handled, the next waits in the backlog.
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle(client);
    ::close(client);
  }
}

bool RecordingHttpServer::read_request(int client, RecordedRequest& request) {
  std::string data;
  size_t header_end;
  bool continued = false;
  size_t body_size = 0;
  char buf[8192];
  for (;;) {
    // Each pass looks for the blank line in all bytes read so far; an empty method marks the
    // headers as not yet parsed, so they are parsed once.
    header_end = data.find("\r\n\r\n");
    if (header_end != std::string::npos) {
      if (request.method.empty()) {
        std::string head = data.substr(0, header_end);
        size_t line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        // For "GET /a?b=1 HTTP/1.1" the first and last spaces frame the target "/a?b=1", giving
        // path "/a" and query "b=1"; a line with fewer than two spaces is rejected.
        size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 <= sp1) return false;
        request.method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t q = target.find('?');
        request.path = target.substr(0, q);
        request.query = q == std::string::npos ? "" : target.substr(q + 1);
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
          size_t next = head.find("\r\n", pos);
          if (next == std::string::npos) next = head.size();
          std::string header = head.substr(pos, next - pos);
          size_t colon = header.find(':');
          // Names are lowered and values trimmed; a repeated header keeps its last value, and
          // lines with no colon are dropped.
          if (colon != std::string::npos)
            request.headers[lower(header.substr(0, colon))] = trim(header.substr(colon + 1));
          pos = next + 2;
        }
        // With no Content-Length the body is empty.
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
          body_size = std::stoul(it->second);
      }
      // A client that sent Expect: 100-continue holds its body back until this interim reply,
      // which goes out only once.
      if (!continued && lower(request.headers["expect"]) == "100-continue") {
        send_all(client, "HTTP/1.1 100 Continue\r\n\r\n");
        continued = true;
      }
      // With the blank line at 40, 50 bytes read and Content-Length 6, 50 - 44 = 6 bytes follow
      // it, so the body is bytes 44 to 49; bytes beyond the length are dropped.
      if (data.size() - header_end - 4 >= body_size) {
        request.body = data.substr(header_end + 4, body_size);
        return true;
      }
    }
    // A stop, hang-up or read error ends the request unrecorded.
    if (!wait_readable(client)) return false;
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
}

void RecordingHttpServer::handle(int client) {
  RecordedRequest request;
  if (!read_request(client, request)) return;
  StubReply reply;
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before any reply is sent, so a held request is visible to waiters
    // too.
    requests_.push_back(request);
    // A path reply never consumes hold_; only the common reply counts holds down.
    if (auto it = path_replies_.find(request.path); it != path_replies_.end()) {
      reply = it->second;
    } else {
      reply.status = reply_status_;
      reply.body = reply_body_;
      reply.hold = hold_ > 0;
      if (reply.hold) --hold_;
    }
  }
  // Waiters are woken after the lock is dropped.
  recorded_.notify_all();
  if (reply.hold) {
    // No answer: wait until the client gives up and closes.
    char buf[512];
    // Bytes are read and dropped until the peer closes, a read fails or the server stops.
    while (wait_readable(client)) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    return;
  }
  // Each connection carries one request, so every reply closes it.
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  // No Content-Length is sent: the body is followed by 64 KiB blocks of 'x' until a send fails.
  if (reply.endless) {
    send_all(client, head + "Content-Type: application/json\r\n\r\n" + reply.body);
    // Until the client stops reading and closes.
    const std::string more(64 * 1024, 'x');
    while (send_all(client, more)) {
    }
    return;
  }
  // A 204 gets no Content-Type, no Content-Length and no body.
  if (reply.status != 204) {
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  send_all(client, head + "\r\n" + (reply.status != 204 ? reply.body : std::string()));
}

}  // namespace clarn::test
