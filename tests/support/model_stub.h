#pragma once
// The model server endpoint of a stub server started by a test: its port on
// 127.0.0.1, with limits generous enough for a loaded machine. Cases that
// let a request run out of time set a short limit of their own.
#include <chrono>

#include "ai/model_server.h"
#include "recording_http_server.h"

namespace clarn::test {

inline ModelServerEndpoint stub_model_server(const RecordingHttpServer& server) {
  ModelServerEndpoint endpoint;
  endpoint.port = server.port();
  endpoint.list_limit = std::chrono::seconds(30);
  endpoint.generate_limit = std::chrono::seconds(30);
  return endpoint;
}

}  // namespace clarn::test
