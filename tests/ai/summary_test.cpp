// The plain-words summary: the built-in rules, the phrases that name
// findings, and when the model server is asked.
#include "ai/summary.h"

#include <gtest/gtest.h>

#include "model_stub.h"
#include "recording_http_server.h"
#include "test_support.h"

namespace clarn {
namespace {

// Evidence and suggestion default to one-letter pairs, English first and Vietnamese second, so a
// case's expected text shows exactly where each one lands.
HealthFinding finding(std::string id, Severity severity, LocalizedText title, LocalizedText evidence = {"E", "e"},
                      LocalizedText suggestion = {"S", "s"}) {
  return {std::move(id), severity, std::move(title), std::move(evidence), std::move(suggestion), {}, std::nullopt};
}

// kMemory and kDisk carry full evidence and suggestions, so the expected texts show real
// sentences; kDisk is the only Critical finding here.
const HealthFinding kMemory = finding("memory", Severity::Warning, {"Memory is tight", "Bộ nhớ (RAM) đang chật"},
                                      {"12.0 GB of 16.0 GB RAM in use.", "Đang dùng 12.0 GB / 16.0 GB RAM."},
                                      {"Quit what you don't need.", "Thoát những gì chưa cần."});
const HealthFinding kDisk = finding("disk", Severity::Critical, {"The disk is almost full", "Ổ đĩa gần đầy"},
                                    {"2.0 GB free of 100.0 GB (2%).", "Còn trống 2.0 GB / 100.0 GB (2%)."},
                                    {"Scan and clean.", "Hãy quét và dọn."});
// The title opens with an app's name, which the summary must not lower when it turns the title
// into a phrase.
const HealthFinding kHog = finding("cpu-hog", Severity::Warning, {"Xcode is using a lot of CPU", "Xcode đang dùng nhiều CPU"});
// Info ranks below Warning but above Ok, so this finding still counts as a cause when nothing
// worse is given.
const HealthFinding kUptime =
    finding("uptime", Severity::Info, {"It hasn't restarted in a while", "Lâu rồi máy chưa khởi động lại"});
// kOk never becomes a cause, but when it is the only finding its suggestion is appended to the
// calm sentence.
const HealthFinding kOk = finding("ok", Severity::Ok, {"Nothing obviously wrong right now", "Hiện không thấy"},
                                  {"E", "e"},
                                  {"If it still feels slow, check again while it happens: the slowdown may come and go.",
                                   "Nếu vẫn thấy chậm, hãy kiểm tra lại."});

// The expected texts follow one shape: "Main cause:" with the lead finding's lowered title and its
// evidence, "Also:" with at most the next two phrases joined by "; ", then "First:" with the
// lead's suggestion. With {kDisk, kMemory, kHog, kUptime, kOk}, kUptime is left out as a fourth
// cause. The last case keeps the suggestion's leading space and drops its trailing one.
TEST(SummaryRulesTest, Texts) {
  struct Case {
    const char* name;
    std::vector<HealthFinding> findings;
    LocalizedText text;
  } cases[] = {
      {"only the ok finding",
       {kOk},
       {"Nothing obviously slows it down right now. If it still feels slow, check again while it happens: the "
        "slowdown may come and go.",
        "Hiện không có gì rõ ràng làm máy chậm. Nếu vẫn thấy chậm, hãy kiểm tra lại."}},
      {"no finding at all",
       {},
       {"Nothing obviously slows it down right now.", "Hiện không có gì rõ ràng làm máy chậm."}},
      {"one serious finding",
       {kDisk},
       {"Main cause: the disk is almost full. 2.0 GB free of 100.0 GB (2%). First: Scan and clean.",
        "Nguyên nhân chính: ổ đĩa gần đầy. Còn trống 2.0 GB / 100.0 GB (2%). Việc nên làm trước: Hãy quét và dọn."}},
      {"an app's name keeps its capital",
       {kHog, kMemory},
       {"Main cause: Xcode is using a lot of CPU. E Also: memory is tight. First: S",
        "Nguyên nhân chính: Xcode đang dùng nhiều CPU. e Ngoài ra: bộ nhớ (RAM) đang chật. Việc nên làm trước: s"}},
      {"only the second and third after Also",
       {kDisk, kMemory, kHog, kUptime, kOk},
       {"Main cause: the disk is almost full. 2.0 GB free of 100.0 GB (2%). Also: memory is tight; Xcode is using a "
        "lot of CPU. First: Scan and clean.",
        "Nguyên nhân chính: ổ đĩa gần đầy. Còn trống 2.0 GB / 100.0 GB (2%). Ngoài ra: bộ nhớ (RAM) đang chật; Xcode "
        "đang dùng nhiều CPU. Việc nên làm trước: Hãy quét và dọn."}},
      {"ok findings are passed over",
       {kOk, kUptime},
       {"Main cause: it hasn't restarted in a while. E First: S",
        "Nguyên nhân chính: lâu rồi máy chưa khởi động lại. e Việc nên làm trước: s"}},
      {"an empty evidence leaves two spaces",
       {finding("memory", Severity::Warning, {"Memory is tight", "Bộ nhớ"}, {"", ""}, {" S ", " s "})},
       {"Main cause: memory is tight.  First:  S", "Nguyên nhân chính: bộ nhớ.  Việc nên làm trước:  s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One comparison checks both languages at once.
    EXPECT_EQ(summarize_with_rules(c.findings), c.text);
  }
}

// summary_phrase lowers only the first character of the title, by whole characters rather than
// bytes, and leaves invalid text as it stands. For the ids whose titles open with a proper name
// (the three rows before the last), the title is kept as given.
TEST(SummaryRulesTest, Phrases) {
  struct Case {
    const char* id;
    const char* title;
    const char* phrase;
  } cases[] = {
      {"memory", "Memory is tight", "memory is tight"},
      {"disk", "Ổ đĩa gần đầy", "ổ đĩa gần đầy"},
      {"thermal", "Máy đang tự giảm tốc", "máy đang tự giảm tốc"},
      {"uptime", "Đã lâu", "đã lâu"},
      {"startup", "İstanbul", "i\u0307stanbul"},  // the one capital that lowers to two characters
      {"startup", "Σ sum", "σ sum"},
      {"startup", "ÆON", "æON"},
      {"startup", "already lower", "already lower"},
      {"startup", "1 item", "1 item"},
      {"startup", "", ""},
      {"cpu-hog", "Xcode is busy", "Xcode is busy"},
      {"spotlight", "Spotlight is indexing", "Spotlight is indexing"},
      {"time-machine", "Time Machine is backing up", "Time Machine is backing up"},
      {"memory", "\xff broken", "\xff broken"},  // not a character: left as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Both languages get the same title, so a single expected phrase checks both.
    const HealthFinding f = finding(c.id, Severity::Warning, {c.title, c.title});
    // The flag is tried both ways with one expected phrase: in these cases it does not change the
    // result.
    EXPECT_EQ(summary_phrase(f, false), c.phrase);
    EXPECT_EQ(summary_phrase(f, true), c.phrase);
  }
}

// The order of the sections matters: the first ones expect the server to have received nothing,
// which must be checked before the model section sends its requests.
TEST(SummarizeHealthTest, WhenTheModelServerIsAsked) {
  test::RecordingHttpServer server;
  // The tags reply lists one model, and a summary the model writes reports that name.
  server.set_reply_for("/api/tags", {200, R"({"models":[{"name":"gemma3:4b","size":3300000000}]})"});
  // The reply wraps words in bold markers; the expected summary text has them removed.
  server.set_reply_for("/api/generate", {200, R"({"response":"**Your disk** is nearly full."})"});
  // Default facts: these cases are steered only by the findings, the language, the allow flag and
  // the server.
  const HealthFacts facts;

  // Not allowed: the rules, whatever the findings.
  HealthSummary off = summarize_health(facts, {kDisk}, "en", false, test::stub_model_server(server));
  // Not allowed means provider Rules, no model, a single "ai: off" note, and the rule text in the
  // language asked for.
  EXPECT_EQ(off.provider, SummaryProvider::Rules);
  EXPECT_FALSE(off.model);
  EXPECT_EQ(off.notes, std::vector<std::string>{"ai: off"});
  EXPECT_EQ(off.text, summarize_with_rules({kDisk}).en);

  // Allowed, but nothing worse than ok: the rules, no note, no request.
  HealthSummary calm = summarize_health(facts, {kOk}, "vi", true, test::stub_model_server(server));
  EXPECT_EQ(calm.provider, SummaryProvider::Rules);
  EXPECT_TRUE(calm.notes.empty());
  EXPECT_EQ(calm.text, summarize_with_rules({kOk}).vi);
  EXPECT_TRUE(summarize_health(facts, {}, "en", true, test::stub_model_server(server)).notes.empty());
  // requests() holds everything received so far, so this proves that none of the three calls above
  // reached the server.
  EXPECT_TRUE(server.requests().empty());

  // Allowed with something to explain: the model writes it.
  HealthSummary ai = summarize_health(facts, {kDisk, kOk}, "en", true, test::stub_model_server(server));
  EXPECT_EQ(ai.provider, SummaryProvider::Ollama);
  EXPECT_EQ(ai.model, "gemma3:4b");
  EXPECT_EQ(ai.text, "Your disk is nearly full.");
  // The other provider's note comes first and stays even when the model answers.
  EXPECT_EQ(ai.notes, std::vector<std::string>{"apple: needs macOS 26"});
  // JSON keys come in the fixed order provider, model, text, notes, ms; only this prefix is
  // compared because ms is checked only for its type.
  EXPECT_TRUE(dump_compact(to_json(ai))
                  .starts_with(R"({"provider":"ollama","model":"gemma3:4b","text":"Your disk is nearly full.",)"
                               R"("notes":["apple: needs macOS 26"],"ms":)"))
      << dump_compact(to_json(ai));

  // The server fails: a note, and the rules in the language asked for.
  server.set_reply_for("/api/generate", {500, "{}"});
  // A 500 from the generate call falls back to the rules in Vietnamese, as asked.
  HealthSummary failed = summarize_health(facts, {kDisk}, "vi", true, test::stub_model_server(server));
  EXPECT_EQ(failed.provider, SummaryProvider::Rules);
  EXPECT_FALSE(failed.model);
  // The failure note is appended after the provider note, and the server's status code appears in
  // it.
  EXPECT_EQ(failed.notes,
            (std::vector<std::string>{"apple: needs macOS 26", "ollama: The requested URL returned error: 500"}));
  EXPECT_EQ(failed.text, summarize_with_rules({kDisk}).vi);
  const json j = to_json(failed);
  EXPECT_EQ(j["provider"], "rules");
  // A summary without a model writes model as JSON null.
  EXPECT_EQ(j["model"], nullptr);
  // ms stays an unsigned JSON number on the rule path too.
  EXPECT_TRUE(j["ms"].is_number_unsigned());
}

}  // namespace
}  // namespace clarn
