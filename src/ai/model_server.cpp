/*
 * Talks to a local model server in two requests. exchange first fetches /api/tags, read_tags_reply
 * and read_model turn that reply into OllamaModel values, and choose_chat_model ranks them.
 * generate_request_body and a second exchange to /api/generate then produce a reply, which
 * read_generated_reply and clean_ai_answer reduce to text. Every step returns either its value or
 * a reason string in a variant, and ask_model_server stops at the first reason, so no prompt is
 * sent unless the tags request succeeds. Replies are parsed with duplicate keys kept, so that
 * object_error can reject an object that repeats a key.
 */
#include "ai/model_server.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/curl_setup.h"
#include "model/json_reader.h"

namespace clarn {

namespace {

// The request body's writer: nlohmann's plain json keeps object keys in a
// std::map, which orders them by their bytes.
using sorted_json = nlohmann::json;

// Sizes in bytes, both bounds inclusive. rank puts any model inside this window ahead of any model
// outside it, so a 4,000,000,000-byte model comes before a 900,000,000-byte one even though the
// latter is smaller.
constexpr uint64_t kWindowLow = 1400000000ull;
constexpr uint64_t kWindowHigh = 6000000000ull;

// True only when the list is present and holds the exact word. An absent list counts as not
// listing it, so such a model is never ranked as thinking and never gets think=false.
bool lists(const std::optional<std::vector<std::string>>& capabilities, std::string_view word) {
  return capabilities && std::find(capabilities->begin(), capabilities->end(), word) != capabilities->end();
}

// Lowers ASCII letters byte by byte and leaves UTF-8 multibyte sequences untouched, so "Embed" and
// "EMBED" are both caught by the "embed" search.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// ---- Replies ----------------------------------------------------------------

std::string invalid(std::string_view what) { return "invalid reply: " + std::string(what); }

// The error of an object that holds a key twice, or of a value that is no
// object at all.
std::optional<std::string> object_error(const json& value, std::string_view expected) {
  // The type is checked first because the repeated-key check only applies to an object.
  if (!value.is_object()) return invalid(json_type_mismatch(value, expected));
  if (const auto dup = first_repeated_key(value)) return invalid("duplicate field `" + *dup + "`");
  return std::nullopt;
}

// Reads one tags entry. name is required. A missing or null capabilities both leave the list
// absent, and a missing size stays 0. Keys not read here are ignored. The first wrong type met
// fails the whole entry.
std::variant<OllamaModel, std::string> read_model(const json& value) {
  if (auto error = object_error(value, "struct OllamaModel")) return *error;
  OllamaModel model;
  const auto name = value.find("name");
  if (name == value.end()) return invalid("missing field `name`");
  if (!name->is_string()) return invalid(json_type_mismatch(*name, "a string"));
  model.name = name->get<std::string>();
  if (const auto caps = value.find("capabilities"); caps != value.end() && !caps->is_null()) {
    if (!caps->is_array()) return invalid(json_type_mismatch(*caps, "a sequence"));
    std::vector<std::string> words;
    for (const auto& word : *caps) {
      if (!word.is_string()) return invalid(json_type_mismatch(word, "a string"));
      words.push_back(word.get<std::string>());
    }
    model.capabilities = std::move(words);
  }
  if (const auto size = value.find("size"); size != value.end()) {
    // Only an unsigned integer passes, so -1 or 3.5 makes the reply invalid instead of being
    // truncated.
    if (!size->is_number_unsigned()) return invalid(json_type_mismatch(*size, "u64"));
    model.size = size->get<uint64_t>();
  }
  return model;
}

// The parser's message may span lines; newlines become spaces so the reason stays one line.
std::variant<json, std::string> parse_reply(std::string_view body) {
  try {
    return parse_json_keeping_duplicates(body);
  } catch (const json::exception& e) {
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    return invalid(what);
  }
}

// ---- HTTP -------------------------------------------------------------------

struct Exchange {
  std::optional<std::string> body;  // the reply, when the request succeeded
  std::string error;                // the client's one-line error otherwise
};

// Holds the body that take_reply collects, plus a flag for when the cap stopped the transfer,
// because curl then reports only a generic write error.
struct ReplySink {
  std::string body;
  bool over_cap = false;
};

// Refuses a chunk once the total would pass kModelReplyCap. For example, with 4,194,000 bytes
// held, a 1,000-byte chunk would reach 4,195,000, which is over 4,194,304, so the transfer ends.
size_t take_reply(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  const size_t bytes = size * count;
  if (sink->body.size() + bytes > kModelReplyCap) {
    sink->over_cap = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

// CR and LF become spaces and trailing spaces are dropped, so an error text ending in a newline
// leaves no tail.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One request to the model server on the loopback address. A reply status
// from 400 up fails the request; a redirect is not followed and fails too.
Exchange exchange(const ModelServerEndpoint& endpoint, const char* path, const std::string* post_body,
                  std::chrono::milliseconds limit) {
  // Must run before curl_easy_init on every call.
  ensure_curl_ready();
  CURL* curl = curl_easy_init();
  if (!curl) return {std::nullopt, "cannot start an HTTP request"};
  const std::string url = "http://127.0.0.1:" + std::to_string(endpoint.port) + path;
  ReplySink sink;
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy turns proxies off even when http_proxy or all_proxy is
  // set: the process list must never leave the machine through one. It is
  // the one setting that does so, and a test with proxies in the
  // environment holds it.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // Keeps curl from using signals for name lookups and timeouts, which a threaded process cannot
  // allow.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // With this, a status of 400 and above comes back as an error code. A redirect, not being
  // followed, still ends as CURLE_OK, which is why 3xx is checked separately below.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Lets curl refuse a reply whose announced length is over the cap before its body arrives;
  // take_reply catches replies that give no length.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kModelReplyCap));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_reply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  if (post_body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // An empty Expect header stops curl from waiting for a 100-continue answer before sending a
    // larger body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // The status is read before cleanup frees the handle, and the header list is freed only after
  // perform has used it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  const std::string limit_text = std::to_string(kModelReplyCap >> 20) + " MiB";
  // The cap is checked before the generic code test, since a cap stop in take_reply also surfaces
  // as a write error whose text would not say why.
  if (sink.over_cap || code == CURLE_FILESIZE_EXCEEDED) return {std::nullopt, "reply larger than " + limit_text};
  if (code != CURLE_OK)
    return {std::nullopt, one_line(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)))};
  if (status >= 300 && status < 400)
    return {std::nullopt, "redirect not followed (HTTP " + std::to_string(status) + ")"};
  return {std::move(sink.body), ""};
}

}  // namespace

// A missing "models" key gives an empty list rather than an error, which later becomes "no chat
// model installed". One bad entry fails the whole reply.
std::variant<std::vector<OllamaModel>, std::string> read_tags_reply(std::string_view body) {
  auto parsed = parse_reply(body);
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  const json& value = std::get<json>(parsed);
  if (auto error = object_error(value, "struct Tags")) return *error;
  std::vector<OllamaModel> models;
  const auto list = value.find("models");
  if (list == value.end()) return models;
  if (!list->is_array()) return invalid(json_type_mismatch(*list, "a sequence"));
  for (const auto& item : *list) {
    auto model = read_model(item);
    if (auto* error = std::get_if<std::string>(&model)) return *error;
    models.push_back(std::move(std::get<OllamaModel>(model)));
  }
  return models;
}

// A missing response leaves an empty string, which clean_ai_answer turns into the "empty answer"
// reason.
std::variant<GeneratedReply, std::string> read_generated_reply(std::string_view body) {
  auto parsed = parse_reply(body);
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  const json& value = std::get<json>(parsed);
  if (auto error = object_error(value, "struct Generated")) return *error;
  GeneratedReply reply;
  if (const auto response = value.find("response"); response != value.end()) {
    if (!response->is_string()) return invalid(json_type_mismatch(*response, "a string"));
    reply.response = response->get<std::string>();
  }
  return reply;
}

// A model whose capabilities are absent is kept; one whose list is present but lacks "completion"
// is dropped. stable_sort leaves equal ranks in the server's order.
std::optional<OllamaModel> choose_chat_model(const std::vector<OllamaModel>& models) {
  std::vector<OllamaModel> kept;
  for (const auto& model : models) {
    if (ascii_lower(model.name).find("embed") != std::string::npos) continue;
    if (model.capabilities && !lists(model.capabilities, "completion")) continue;
    kept.push_back(model);
  }
  if (kept.empty()) return std::nullopt;
  auto rank = [](const OllamaModel& m) {
    const bool in_window = m.size >= kWindowLow && m.size <= kWindowHigh;
    // Tuples compare left to right. Two in-window models of 2e9 bytes (thinking) and 5e9 bytes
    // (not thinking) give (0,1,2e9) and (0,0,5e9), so the larger, non-thinking one wins.
    return std::make_tuple(in_window ? 0 : 1, lists(m.capabilities, "thinking") ? 1 : 0, m.size);
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const OllamaModel& a, const OllamaModel& b) { return rank(a) < rank(b); });
  return kept.front();
}

std::string generate_request_body(const OllamaModel& model, const AiPrompt& prompt) {
  // The map orders the keys as keep_alive, model, options, prompt, stream, system, think, whatever
  // the assignment order. The replace handler substitutes invalid UTF-8 in the prompt instead of
  // throwing.
  sorted_json body = sorted_json::object();
  body["keep_alive"] = "1m";
  body["model"] = model.name;
  body["options"] = {{"num_predict", 360}, {"temperature", 0.2}};
  body["prompt"] = prompt.data;
  body["stream"] = false;
  body["system"] = prompt.system;
  if (lists(model.capabilities, "thinking")) body["think"] = false;
  return body.dump(-1, ' ', false, sorted_json::error_handler_t::replace);
}

ModelOutcome ask_model_server(const HealthFacts& facts, const std::vector<HealthFinding>& findings,
                              std::string_view lang, const ModelServerEndpoint& endpoint) {
  // The prompt is built before any request. Only a failed tags request is reported as "not
  // running", with the client's error in brackets.
  const AiPrompt prompt = build_ai_prompt(facts, findings, lang);

  const Exchange tags = exchange(endpoint, "/api/tags", nullptr, endpoint.list_limit);
  if (!tags.body) return "not running (" + tags.error + ")";
  auto models = read_tags_reply(*tags.body);
  if (auto* error = std::get_if<std::string>(&models)) return *error;

  const auto model = choose_chat_model(std::get<std::vector<OllamaModel>>(models));
  if (!model) return std::string("no chat model installed");

  const std::string body = generate_request_body(*model, prompt);
  const Exchange generated = exchange(endpoint, "/api/generate", &body, endpoint.generate_limit);
  if (!generated.body) return generated.error;
  auto reply = read_generated_reply(*generated.body);
  if (auto* error = std::get_if<std::string>(&reply)) return *error;

  // clean_ai_answer gives nothing when only markup or space remained.
  auto text = clean_ai_answer(std::get<GeneratedReply>(reply).response);
  if (!text) return std::string("empty answer");
  return ModelAnswer{model->name, std::move(*text)};
}

}  // namespace clarn
