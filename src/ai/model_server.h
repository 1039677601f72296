#pragma once
// Asking a local Ollama model server to write the health summary: list its
// models, choose one suited to chat, send it the prompt and clean its
// answer. Every failure comes back as one short reason; nothing is retried.
//
// The machine's process list goes into the prompt, so the request only
// ever goes to the loopback address: never through a proxy (whatever the
// environment says), never after a redirect, plain HTTP only, with the
// reply read up to a cap.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/prompt.h"
#include "health/health_report.h"

namespace clarn {

// One installed model, as the server lists it.
struct OllamaModel {
  std::string name;
  // Absent when the server does not say; an empty list is not the same.
  std::optional<std::vector<std::string>> capabilities;
  uint64_t size = 0;  // bytes
  bool operator==(const OllamaModel&) const = default;
};

// Where the server listens and how long each request may take. The program
// always asks 127.0.0.1:11434 with the limits below; tests pass a stub
// server's port and shorter limits. The address itself cannot be changed:
// it is always the loopback address.
struct ModelServerEndpoint {
  uint16_t port = 11434;
  std::chrono::milliseconds list_limit{1500};
  std::chrono::milliseconds generate_limit{90000};
};

// The most bytes of a reply that are read; a longer reply fails the
// request.
inline constexpr std::size_t kModelReplyCap = std::size_t{4} << 20;

struct ModelAnswer {
  std::string model;
  std::string text;
};

// The chosen model's name and the cleaned answer, or the reason text.
using ModelOutcome = std::variant<ModelAnswer, std::string>;

ModelOutcome ask_model_server(const HealthFacts& facts, const std::vector<HealthFinding>& findings,
                              std::string_view lang, const ModelServerEndpoint& endpoint = {});

// The model to chat with: among those whose name does not hold "embed" (any
// case) and that can complete text, one of 1.4 to 6 GB first, then one
// that does not think aloud, then the smallest; the server's order breaks
// ties. Nothing when none qualifies.
std::optional<OllamaModel> choose_chat_model(const std::vector<OllamaModel>& models);

// The replies of GET /api/tags and POST /api/generate, or the reader's
// error text (a key given twice is an error).
std::variant<std::vector<OllamaModel>, std::string> read_tags_reply(std::string_view body);
struct GeneratedReply {
  std::string response;
};
std::variant<GeneratedReply, std::string> read_generated_reply(std::string_view body);

// The body of the generate request: compact JSON, keys in byte order,
// `think` false only for a model that lists "thinking".
std::string generate_request_body(const OllamaModel& model, const AiPrompt& prompt);

}  // namespace clarn
