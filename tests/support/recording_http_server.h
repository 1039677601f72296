#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request
// (method, path, query, headers, body) and answers with a fixed reply (one
// for all paths, or one per path), or holds chosen requests unanswered
// until the client gives up.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace clarn::test {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", empty when none
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A reply for one path.
struct StubReply {
  int status = 200;
  std::string body{};
  // Extra header lines, such as {"Location", "http://..."}.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Not answered at all: the server waits until the client gives up.
  bool hold = false;
  // After `body`, the same bytes again and again without a length, until
  // the client stops reading.
  bool endless = false;
};

class RecordingHttpServer {
 public:
  // Listening on `port` of 127.0.0.1; 0 picks an ephemeral one.
  explicit RecordingHttpServer(uint16_t port = 0);
  ~RecordingHttpServer();
  RecordingHttpServer(const RecordingHttpServer&) = delete;
  RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  uint16_t port() const { return port_; }
  // The answer to every request from now on (default: 204, empty body).
  void set_reply(int status, std::string body);
  // The next `count` requests are recorded but never answered: the server
  // waits until the client closes the connection.
  void hold_next(size_t count);
  // The answer to requests for `path` (without the query), before the reply
  // for all paths.
  void set_reply_for(const std::string& path, StubReply reply);

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests are recorded. The limit only
  // guards against a hung test; it measures nothing.
  bool wait_for_requests(size_t count, std::chrono::milliseconds guard = kPatience) const;

 private:
  void serve();
  void handle(int client);
  bool read_request(int client, RecordedRequest& request);
  bool wait_readable(int fd) const;

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<RecordedRequest> requests_;
  int reply_status_ = 204;
  std::string reply_body_;
  size_t hold_ = 0;
  std::map<std::string, StubReply> path_replies_;
  std::thread thread_;
};

}  // namespace clarn::test
