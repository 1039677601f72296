// The model server exchange: the replies read, the model chosen, and the
// whole exchange against a stub server on 127.0.0.1 started by the test.
#include "ai/model_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "model_stub.h"
#include "recording_http_server.h"
#include "test_support.h"

namespace clarn {
namespace {

using test::RecordingHttpServer;
using test::ScopedEnv;
using test::StubReply;
using Caps = std::optional<std::vector<std::string>>;

// Builds an OllamaModel in its field order (name, capabilities, size); leaving out the
// capabilities stands for a listing that gave none, which the cases below treat as eligible.
OllamaModel model(std::string name, uint64_t size, Caps caps = std::nullopt) {
  return OllamaModel{std::move(name), std::move(caps), size};
}

// The cases pin the choice: models inside a size window of 1400000000 to 6000000000 bytes, both
// ends included, rank before those outside it; within a rank the smaller wins and equal sizes keep
// listing order; names holding "embed" in any case, and capability lists without an exact
// "completion", are never chosen. In the first case small (900000000) is outside, while thinker
// (4700000000, thinking) and chat (2000000000) are inside, and chat is chosen.
TEST(ChooseChatModelTest, Table) {
  const Caps none = std::nullopt;
  const Caps completion = std::vector<std::string>{"completion"};
  const Caps thinking = std::vector<std::string>{"completion", "thinking"};
  struct Case {
    const char* name;
    std::vector<OllamaModel> models;
    std::optional<std::string> chosen;
  } cases[] = {
      {"inside the window, not thinking, wins",
       {model("small", 900000000), model("thinker", 4700000000, thinking), model("chat", 2000000000, completion)},
       "chat"},
      {"inside the window beats outside, thinking or not",
       {model("small", 900000000), model("thinker", 4700000000, thinking)}, "thinker"},
      {"equal: the one listed first", {model("first", 3000000000), model("second", 3000000000)}, "first"},
      {"the window's upper end is inside",
       {model("over", 6000000001, completion), model("edge", 6000000000, completion)}, "edge"},
      {"the window's lower end is inside", {model("under", 1399999999), model("low", 1400000000)}, "low"},
      {"smaller first within a rank", {model("big", 5000000000), model("mid", 2000000000)}, "mid"},
      {"outside the window only: the smallest", {model("huge", 40000000000), model("tiny", 500000000)}, "tiny"},
      {"embedding models in any case are left out",
       {model("nomic-EMBED-text", 2000000000), model("mxbai-Embed-large", 2000000000)}, std::nullopt},
      {"a list without completion is left out",
       {model("vision", 2000000000, std::vector<std::string>{"vision"}), model("empty", 2000000000,
                                                                                std::vector<std::string>{})},
       std::nullopt},
      {"no capabilities at all is eligible", {model("vision", 2000000000, std::vector<std::string>{"vision"}),
                                              model("plain", 9000000000, none)},
       "plain"},
      {"capability words compare exactly", {model("upper", 2000000000, std::vector<std::string>{"Completion"})},
       std::nullopt},
      {"nothing installed", {}, std::nullopt},
  };
  // SCOPED_TRACE tags every failure inside the loop with the case's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = choose_chat_model(c.models);
    // Only the chosen name is compared; no choice becomes nullopt, so both sides are optional
    // strings.
    EXPECT_EQ(chosen ? std::optional(chosen->name) : std::nullopt, c.chosen);
  }
}

// read_tags_reply yields the models or a one-line error starting "invalid reply: ". Unknown keys,
// at the top and inside a model, are skipped; a missing "models" key reads as no models; a missing
// size reads 0; null capabilities reads as none listed; a missing name, a key repeated at either
// level and any wrong type are errors naming what was found and what was expected.
TEST(ModelRepliesTest, Tags) {
  struct Case {
    const char* body;
    std::variant<std::vector<OllamaModel>, std::string> read;
  } cases[] = {
      {"{}", std::vector<OllamaModel>{}},
      {R"({"models":[]})", std::vector<OllamaModel>{}},
      {R"({"models":[{"name":"a","model":"a","size":5,"capabilities":["completion"],"details":{"x":1}}],"extra":1})",
       std::vector<OllamaModel>{model("a", 5, std::vector<std::string>{"completion"})}},
      {R"({"models":[{"name":"b","capabilities":null}]})", std::vector<OllamaModel>{model("b", 0)}},
      {R"({"models":[{"size":1}]})", "invalid reply: missing field `name`"},
      {R"({"models":[{"name":"a","name":"b"}]})", "invalid reply: duplicate field `name`"},
      {R"({"models":[],"models":[]})", "invalid reply: duplicate field `models`"},
      {"[]", "invalid reply: invalid type: sequence, expected struct Tags"},
      {R"({"models":{}})", "invalid reply: invalid type: map, expected a sequence"},
      {R"({"models":null})", "invalid reply: invalid type: null, expected a sequence"},
      {R"({"models":[{"name":5}]})", "invalid reply: invalid type: integer `5`, expected a string"},
      {R"({"models":[{"name":"a","size":-1}]})", "invalid reply: invalid type: integer `-1`, expected u64"},
      {R"({"models":[{"name":"a","size":1.5}]})", "invalid reply: invalid type: floating point `1.5`, expected u64"},
      {R"({"models":[{"name":"a","capabilities":"completion"}]})",
       "invalid reply: invalid type: string \"completion\", expected a sequence"},
      {R"({"models":[{"name":"a","capabilities":[1]}]})", "invalid reply: invalid type: integer `1`, expected a string"},
  };
  // Comparing the variants checks which alternative came back as well as its value; the body is
  // printed on failure.
  for (const auto& c : cases) EXPECT_EQ(read_tags_reply(c.body), c.read) << c.body;

  // For text that is not JSON at all, including the empty string and a cut-off object, only the
  // prefix and the single line are checked, not the rest of the message.
  for (const char* broken : {"not json", "", R"({"models":[)"}) {
    const auto read = read_tags_reply(broken);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << broken;
    EXPECT_TRUE(std::get<std::string>(read).starts_with("invalid reply: ")) << std::get<std::string>(read);
    EXPECT_EQ(std::get<std::string>(read).find('\n'), std::string::npos);
  }
}

// A generate reply needs no keys: an empty object gives an empty response, other keys such as
// context are skipped, and a non-string response, a repeated key or a reply that is not an object
// is an error.
TEST(ModelRepliesTest, Generated) {
  // Folds both outcomes into one string, marking errors with "error: " so an error cannot pass for
  // a response text.
  auto response = [](const char* body) -> std::string {
    auto read = read_generated_reply(body);
    if (auto* error = std::get_if<std::string>(&read)) return "error: " + *error;
    return std::get<GeneratedReply>(read).response;
  };
  EXPECT_EQ(response(R"({"model":"m","response":"Hi.","done":true,"context":[1,2]})"), "Hi.");
  EXPECT_EQ(response("{}"), "");
  EXPECT_EQ(response(R"({"response":1})"), "error: invalid reply: invalid type: integer `1`, expected a string");
  EXPECT_EQ(response(R"({"response":"a","response":"b"})"), "error: invalid reply: duplicate field `response`");
  EXPECT_EQ(response(R"("text")"), "error: invalid reply: invalid type: string \"text\", expected struct Generated");
}

// ---- The exchange against a stub -----------------------------------------

constexpr uint64_t kGiB = 1073741824ull;

// A machine of 8 GiB with 7 GiB used and 1 GiB available, its disk half full; kGiB is 2 to the
// 30th.
HealthFacts facts() {
  HealthFacts f;
  f.cpu_count = 4;
  f.mem_total = 8 * kGiB;
  f.mem_used = 7 * kGiB;
  f.mem_available = kGiB;
  f.disk = {100 * kGiB, 50 * kGiB, 50 * kGiB};
  return f;
}

// One memory warning with English and Vietnamese texts; its Vietnamese title is looked for, letter
// for letter, in a request body below.
std::vector<HealthFinding> findings() {
  return {{"memory", Severity::Warning, {"Memory is tight", "Bộ nhớ (RAM) đang chật"}, {"7 GB used", "7 GB"},
           {"Quit apps", "Thoát app"}, {}, "activityMonitor"}};
}

// A port of 127.0.0.1 on which nothing listens.
uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays zero from the value initialization, so bind lets the kernel pick a free port,
  // which getsockname then reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // len is in and out for getsockname: the buffer's size going in, the address's size coming back.
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket never listens and is closed before returning, so a connection to this port finds
  // nothing there.
  return ntohs(addr.sin_port);
}

// Turns either outcome into one string, the failure reason as it is or "answered by <model>:
// <text>", so every case is checked with one comparison.
std::string reason_of(const ModelOutcome& outcome) {
  if (const auto* reason = std::get_if<std::string>(&outcome)) return *reason;
  return "answered by " + std::get<ModelAnswer>(outcome).model + ": " + std::get<ModelAnswer>(outcome).text;
}

// Gives count copies of "word " with a space after each; 200 of them push an answer past the
// length at which the cleaning cuts it.
std::string many_words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "word ";
  return text;
}

// One model of 2019393189 bytes with completion, inside the size window, so it is the one chosen
// wherever it is the listing.
const char* kOneModel = R"({"models":[{"name":"llama3.2:3b","size":2019393189,"capabilities":["completion"]}]})";

// A refused connection reads "not running (...)" with the transport's message inside; "onnect"
// matches that message whether it writes Connect or connect.
TEST(ModelServerTest, AServerThatIsNotThereOrFailsToList) {
  ModelServerEndpoint closed;
  closed.port = closed_port();
  const std::string refused = reason_of(ask_model_server(facts(), findings(), "en", closed));
  EXPECT_TRUE(refused.starts_with("not running (")) << refused;
  EXPECT_TRUE(refused.ends_with(")")) << refused;
  EXPECT_NE(refused.find("onnect"), std::string::npos) << refused;

  // Each case sets only the tags reply; no generate reply is set, and the request log below shows
  // none is asked for.
  struct Case {
    const char* name;
    StubReply tags;
    std::string reason;  // a prefix of it when it ends in "..."
  } cases[] = {
      {"slow to list", {.hold = true}, "not running (..."},
      {"HTTP 500", {500, "{}"}, "not running (The requested URL returned error: 500)"},
      {"HTTP 404", {404, ""}, "not running (The requested URL returned error: 404)"},
      {"not JSON", {200, "<html>"}, "invalid reply: ..."},
      {"a key twice", {200, R"({"models":[],"models":[]})"}, "invalid reply: duplicate field `models`"},
      {"no models key", {200, "{}"}, "no chat model installed"},
      {"embedding models only", {200, R"({"models":[{"name":"nomic-embed-text"},{"name":"BGE-EMBED"}]})"},
       "no chat model installed"},
      {"a reply beyond the cap", {.status = 200, .body = R"({"models":[{"name":")", .endless = true},
       "not running (reply larger than 4 MiB)"},
  };
  // A fresh stub per case keeps each request log to that case. HTTP errors, a timeout and a reply
  // past 4 MiB read "not running (...)", a body that does not parse reads "invalid reply: ...",
  // and a listing with nothing eligible reads "no chat model installed".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHttpServer server;
    server.set_reply_for("/api/tags", c.tags);
    ModelServerEndpoint endpoint = test::stub_model_server(server);
    // A held reply is never sent, so the list limit is cut to 300 ms to make the timeout come
    // quickly; the reason then only has to start with "not running (".
    if (c.tags.hold) endpoint.list_limit = std::chrono::milliseconds(300);
    const std::string reason = reason_of(ask_model_server(facts(), findings(), "en", endpoint));
    // A trailing "..." marks a prefix: its three dots are dropped and the reason must start with
    // the rest.
    if (c.reason.ends_with("...")) {
      EXPECT_TRUE(reason.starts_with(c.reason.substr(0, c.reason.size() - 3))) << reason;
    } else {
      EXPECT_EQ(reason, c.reason);
    }
    // Whatever the failure, the reason stays on one line.
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    // Nothing is generated after a failed listing.
    for (const auto& request : server.requests()) EXPECT_EQ(request.path, "/api/tags");
  }
}

// A model listing "thinking" gets "think":false in its generate body; the others, including one
// that lists no capabilities, get no think key.
TEST(ModelServerTest, TheRequestsOnTheWire) {
  struct Case {
    const char* name;
    const char* tags;
    const char* model;
    bool think;
  } cases[] = {
      {"a model that thinks is told not to",
       R"({"models":[{"name":"qwen3:4b","size":2500000000,"capabilities":["completion","thinking"]}]})", "qwen3:4b",
       true},
      {"other models get no think key", kOneModel, "llama3.2:3b", false},
      {"nor does a model that lists no capabilities", R"({"models":[{"name":"old:7b","size":4000000000}]})", "old:7b",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHttpServer server;
    server.set_reply_for("/api/tags", {200, c.tags});
    server.set_reply_for("/api/generate", {200, R"({"model":"m","response":"Memory is tight.","done":true})"});
    // The language is "vi", so the prompt, and the body checked below, hold the findings'
    // Vietnamese texts.
    const auto outcome = ask_model_server(facts(), findings(), "vi", test::stub_model_server(server));
    ASSERT_TRUE(std::holds_alternative<ModelAnswer>(outcome)) << reason_of(outcome);
    EXPECT_EQ(std::get<ModelAnswer>(outcome).model, c.model);
    EXPECT_EQ(std::get<ModelAnswer>(outcome).text, "Memory is tight.");

    const auto requests = server.requests();
    // Exactly two requests: the listing first, a GET without a body, then one generate POST.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/tags");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/api/generate");
    EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[1].headers.at("host"), "127.0.0.1:" + std::to_string(test::stub_model_server(server).port));

    const AiPrompt prompt = build_ai_prompt(facts(), findings(), "vi");
    // The body's keys come in sorted order: keep_alive "1m", the model, options with num_predict
    // 360 and temperature 0.2, the prompt data, stream false, the system text, and think only for
    // a thinking model. The prompt strings are dumped by nlohmann::json here, so their escaping
    // must match byte for byte.
    const std::string expected = R"({"keep_alive":"1m","model":")" + std::string(c.model) +
                                 R"(","options":{"num_predict":360,"temperature":0.2},"prompt":)" +
                                 nlohmann::json(prompt.data).dump() + R"(,"stream":false,"system":)" +
                                 nlohmann::json(prompt.system).dump() + (c.think ? R"(,"think":false})" : "}");
    EXPECT_EQ(requests[1].body, expected);
    // generate_request_body alone builds the same bytes; the size is passed as 0 and the result
    // still matches, and a capability list of only "thinking" is enough to add the think key.
    EXPECT_EQ(generate_request_body(model(c.model, 0, c.think ? Caps(std::vector<std::string>{"thinking"})
                                                               : Caps()),
                                    prompt),
              expected);
    // Vietnamese letters travel as they are.
    EXPECT_NE(requests[1].body.find("Bộ nhớ (RAM) đang chật"), std::string::npos);
  }
}

// Generate failures carry no "not running (" wrapper, unlike a failed listing: an HTTP 500 gives
// the bare status message, and an oversized reply gives "reply larger than 4 MiB". Answers are
// cleaned: the think block, heading and bold marks, the list dash and backticks go, a run of blank
// lines becomes one, and an answer that cleans to nothing reads "empty answer".
TEST(ModelServerTest, AnswersAndFailedGenerations) {
  struct Case {
    const char* name;
    StubReply generate;
    std::string result;
  } cases[] = {
      {"think blocks and markdown are cleaned",
       {200, R"({"response":"<think>hmm</think>\n## **Memory** is tight.\n- Quit `Chrome`.\n\n\n\nDone."})"},
       "answered by llama3.2:3b: Memory is tight.\nQuit Chrome.\n\nDone."},
      {"a long answer is cut at a sentence end", {200, R"({"response":"One two. )" + many_words(200) + R"("})"},
       "answered by llama3.2:3b: One two."},
      {"no response", {200, R"({"done":true})"}, "empty answer"},
      {"an empty response", {200, R"({"response":""})"}, "empty answer"},
      {"white space only", {200, R"({"response":" \n\t "})"}, "empty answer"},
      {"thoughts only", {200, R"({"response":"<think>nothing to say</think>"})"}, "empty answer"},
      {"HTTP 500", {500, R"({"error":"model crashed"})"}, "The requested URL returned error: 500"},
      {"not JSON", {200, "garbage"}, "invalid reply: ..."},
      {"a reply beyond the cap", {.status = 200, .body = R"({"response":")", .endless = true},
       "reply larger than 4 MiB"},
      {"the generation takes too long", {.hold = true}, "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHttpServer server;
    server.set_reply_for("/api/tags", {200, kOneModel});
    server.set_reply_for("/api/generate", c.generate);
    ModelServerEndpoint endpoint = test::stub_model_server(server);
    // Only the generate reply is held, so the listing succeeds and it is the 300 ms generate limit
    // that runs out.
    if (c.generate.hold) endpoint.generate_limit = std::chrono::milliseconds(300);
    const std::string result = reason_of(ask_model_server(facts(), findings(), "en", endpoint));
    if (c.result.ends_with("...")) {
      EXPECT_TRUE(result.starts_with(c.result.substr(0, c.result.size() - 3))) << result;
      // A generation timeout must be reported as neither an absent server nor an answer; its
      // wording is not fixed, so that case's empty prefix accepts any text.
      EXPECT_FALSE(result.starts_with("not running")) << result;
      EXPECT_FALSE(result.starts_with("answered")) << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST(ModelServerTest, NoRedirectsAndNoProxies) {
  // A redirect is not followed: the other server never hears of it.
  RecordingHttpServer elsewhere;
  elsewhere.set_reply(200, kOneModel);
  {
    RecordingHttpServer server;
    // The listing answers with a 302 whose Location points at a second server that would list a
    // model; the redirect must end the exchange as "not running (...)".
    server.set_reply_for("/api/tags", {302, "", {{"Location", elsewhere.base_url() + "/api/tags"}}});
    EXPECT_EQ(reason_of(ask_model_server(facts(), findings(), "en", test::stub_model_server(server))),
              "not running (redirect not followed (HTTP 302))");
    // The second server's empty log shows the Location was never visited.
    EXPECT_TRUE(elsewhere.requests().empty());
  }

  // A proxy set in the environment never sees the request, whose body holds
  // the machine's process list.
  RecordingHttpServer proxy;
  proxy.set_reply(200, kOneModel);
  // The lower- and upper-case proxy variables all point at a recording server, and both no_proxy
  // forms are cleared so they exempt no address; any request sent through a proxy would be logged
  // there.
  ScopedEnv http_proxy("http_proxy", proxy.base_url());
  ScopedEnv http_proxy_upper("HTTP_PROXY", proxy.base_url());
  ScopedEnv all_proxy("all_proxy", proxy.base_url());
  ScopedEnv all_proxy_upper("ALL_PROXY", proxy.base_url());
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  RecordingHttpServer server;
  server.set_reply_for("/api/tags", {200, kOneModel});
  server.set_reply_for("/api/generate", {200, R"({"response":"Fine."})"});
  EXPECT_EQ(reason_of(ask_model_server(facts(), findings(), "en", test::stub_model_server(server))),
            "answered by llama3.2:3b: Fine.");
  // Both requests reached the stub directly, and the proxy logged none.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(proxy.requests().empty());
}

// The fixed address itself: 127.0.0.1 port 11434, inside a network
// namespace of its own so that no real model server is reached.
TEST(ModelServerTest, TheFixedPortInANetworkNamespace) {
  // CLARN_MODEL_PROBE is a path fixed at build time to a program run in the modes "none" and
  // "serve", whose output is read as JSON.
  const auto probe = std::filesystem::path(CLARN_MODEL_PROBE);
  const auto free = test::run_process({"unshare", "-n", "--", probe.string(), "none"});
  // unshare failing with nothing on stdout is taken to mean network namespaces are unavailable,
  // and the test is skipped; a failure that did print output fails the test.
  if (free.exit_code != 0 && free.out.empty()) GTEST_SKIP() << "no network namespace here: " << free.err;
  ASSERT_EQ(free.exit_code, 0) << free.err;
  const auto nothing = nlohmann::json::parse(free.out);
  // With nothing serving in the fresh namespace, the reason is a failed connection that names port
  // 11434.
  EXPECT_TRUE(nothing["reason"].get<std::string>().starts_with("not running (")) << free.out;
  EXPECT_NE(nothing["reason"].get<std::string>().find("11434"), std::string::npos) << free.out;

  const auto served = test::run_process({"unshare", "-n", "--", probe.string(), "serve"});
  ASSERT_EQ(served.exit_code, 0) << served.err;
  const auto answer = nlohmann::json::parse(served.out);
  // In "serve" mode the output reports the chosen model, the answer text and two requests received
  // on the fixed port.
  EXPECT_EQ(answer["model"], "llama3.2:3b") << served.out;
  EXPECT_EQ(answer["text"], "Served on the fixed port.");
  EXPECT_EQ(answer["requests"], 2);
}

}  // namespace
}  // namespace clarn
