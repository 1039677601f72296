// The model server's prompt and the cleaning of its answer.
#include "ai/prompt.h"

#include <gtest/gtest.h>

#include <cmath>

namespace clarn {
namespace {

// kGiB is 2 to the 30th, so 16 * kGiB prints as "16.0 GB" in the data message.
constexpr uint64_t kGiB = 1073741824ull;

// Figures with visible results: 37.5 % CPU shows as 38.0, 172800 seconds as 2 days, and the two
// empty startup items only as their count.
HealthFacts sample_facts() {
  HealthFacts f;
  f.os_version = "12";
  f.cpu_count = 8;
  f.mem_total = 16 * kGiB;
  f.mem_used = 8 * kGiB;
  f.mem_available = 8 * kGiB;
  f.cpu_usage = 37.5f;
  f.uptime_secs = 172800;
  f.disk = {500 * kGiB, 200 * kGiB, 300 * kGiB};
  AppUsage chrome;
  chrome.key = chrome.name = "Chrome";
  chrome.memory = 3 * kGiB;
  chrome.processes = 12;
  f.top_memory = {chrome};
  AppUsage node;
  node.key = node.name = "proj (node)";
  node.cpu = 12.5f;
  f.top_cpu = {node};
  f.startup_items.resize(2);
  return f;
}

// The evidence holds quotes to show the JSON escaping; the finding's id, the app list and
// "activityMonitor" never reach the data message, which keeps only evidence, severity, suggestion
// and title.
HealthFinding sample_finding() {
  return {"memory", Severity::Warning, {"Memory is tight", "Bộ nhớ (RAM) đang chật"}, {"E \"quoted\"", "Bằng chứng"},
          {"S", "Gợi ý"}, {"Chrome"}, "activityMonitor"};
}

// Both parts are pinned byte for byte. The data message is "Data:\n", one line of JSON with its
// keys sorted, a blank line, then the closing request. Sizes show as GB with one decimal, an unset
// pressure as null, zero swap as "0 B", and the system as "linux" plus the version.
TEST(AiPromptTest, SystemPromptAndDataMessage) {
  const AiPrompt en = build_ai_prompt(sample_facts(), {sample_finding()}, "en");
  EXPECT_EQ(en.system,
            "You explain to a non-technical person why their computer feels slow. Use ONLY the JSON data in the "
            "message: never mention an app, a number, a cause or a fix that is not in it, and do not guess. The "
            "findings are already ordered by importance. Write in English, plain text only (no markdown, no lists, no "
            "headings), at most 120 words. Start with the main cause, then say what to do first. If the only finding "
            "says nothing is wrong, say so briefly.");
  EXPECT_EQ(en.data,
            "Data:\n"
            R"({"findings":[{"evidence":"E \"quoted\"","severity":"warning","suggestion":"S","title":"Memory is tight"}],)"
            R"("machine":{"cores":8,"cpuUsedPercent":38.0,"disk":"200.0 GB free of 500.0 GB","memoryPressure":null,)"
            R"("ramInUse":"8.0 GB","ramInstalled":"16.0 GB","startupItems":2,"swapOnDisk":"0 B","system":"linux 12",)"
            R"x("uptimeDays":2},"topCpuApps":[{"cpuPercentOfOneCore":13.0,"name":"proj (node)"}],)x"
            R"("topMemoryApps":[{"memory":"3.0 GB","name":"Chrome","processes":12}]})"
            "\n\nWrite the explanation now, in English.");

  // Vietnamese: the findings' Vietnamese texts, letters kept as they are,
  // and the language word in both places.
  const AiPrompt vi = build_ai_prompt(sample_facts(), {sample_finding()}, "vi");
  // With "vi" only the language word and the findings' texts change; the instructions stay in
  // English.
  EXPECT_NE(vi.system.find("Write in Vietnamese, plain text only"), std::string::npos);
  EXPECT_NE(vi.data.find(R"({"evidence":"Bằng chứng","severity":"warning","suggestion":"Gợi ý",)"
                         R"("title":"Bộ nhớ (RAM) đang chật"})"),
            std::string::npos);
  EXPECT_TRUE(vi.data.ends_with("\n\nWrite the explanation now, in Vietnamese."));
}

// The data object of a prompt, read back.
nlohmann::json data_of(const HealthFacts& facts, const std::vector<HealthFinding>& findings = {}) {
  // The JSON is the text between the first line break and the first blank line; the JSON pinned
  // above is one line, so the blank line comes only after it.
  const std::string data = build_ai_prompt(facts, findings, "en").data;
  const auto start = data.find('\n') + 1;
  return nlohmann::json::parse(data.substr(start, data.find("\n\n") - start));
}

// Each case changes one field of the sample and reads back one machine key. CPU rounds half up
// (37.5 to 38.0, 37.4 to 37.0) and a NaN becomes null; 86399 seconds is 0 whole days; swap of 1536
// bytes, 1.5 KB, shows as "2 KB".
TEST(AiPromptTest, MachineFigures) {
  struct Case {
    const char* name;
    // A plain function pointer, to which the captureless lambdas below convert.
    void (*change)(HealthFacts&);
    const char* key;
    nlohmann::json value;
  } cases[] = {
      {"a half rounds up", [](HealthFacts& f) { f.cpu_usage = 37.5f; }, "cpuUsedPercent", 38.0},
      {"below a half rounds down", [](HealthFacts& f) { f.cpu_usage = 37.4f; }, "cpuUsedPercent", 37.0},
      {"not a number", [](HealthFacts& f) { f.cpu_usage = std::nanf(""); }, "cpuUsedPercent", nullptr},
      {"a day less a second", [](HealthFacts& f) { f.uptime_secs = 86399; }, "uptimeDays", 0},
      {"no version", [](HealthFacts& f) { f.os_version.reset(); }, "system", "linux"},
      {"pressure", [](HealthFacts& f) { f.pressure = MemoryPressure::Critical; }, "memoryPressure", "critical"},
      {"swap", [](HealthFacts& f) { f.swap_used = 1536; }, "swapOnDisk", "2 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HealthFacts f = sample_facts();
    c.change(f);
    EXPECT_EQ(data_of(f)["machine"][c.key], c.value);
  }
  // Whole numbers keep their ".0".
  HealthFacts f = sample_facts();
  // 0.4 rounds to 0 and must still print as 0.0; the raw text is searched because parsing it would
  // lose that difference.
  f.cpu_usage = 0.4f;
  EXPECT_NE(build_ai_prompt(f, {}, "en").data.find(R"("cpuUsedPercent":0.0,)"), std::string::npos);
}

// Lists of seven are cut to five each; empty lists, and no findings, still appear as empty arrays.
TEST(AiPromptTest, AtMostFiveAppsOfEachList) {
  HealthFacts f = sample_facts();
  // resize copies the first entry, so each list holds seven equal apps.
  f.top_memory.resize(7, f.top_memory.front());
  f.top_cpu.resize(7, f.top_cpu.front());
  const auto data = data_of(f);
  EXPECT_EQ(data["topMemoryApps"].size(), 5u);
  EXPECT_EQ(data["topCpuApps"].size(), 5u);
  f.top_memory.clear();
  f.top_cpu.clear();
  const auto empty = data_of(f);
  EXPECT_EQ(empty["topMemoryApps"], nlohmann::json::array());
  EXPECT_EQ(empty["topCpuApps"], nlohmann::json::array());
  EXPECT_EQ(empty["findings"], nlohmann::json::array());
}

// The model is not told about the program it writes for as one of the
// apps, so it cannot advise quitting it; five other apps still fill a list.
TEST(AiPromptTest, LeavesTheProgramItselfOutOfTheApps) {
  // The entry marked own leads the memory list and is second in the CPU list, making seven entries
  // each. Both lists still give five, all copies of the other app, so the marked entry is dropped
  // before the five are taken.
  HealthFacts f = sample_facts();
  AppUsage own;
  own.key = own.name = "clarn-desktop";
  own.memory = 4 * kGiB;
  own.cpu = 240.0f;
  own.own = true;
  f.top_memory.resize(6, f.top_memory.front());
  f.top_cpu.resize(6, f.top_cpu.front());
  f.top_memory.insert(f.top_memory.begin(), own);
  f.top_cpu.insert(f.top_cpu.begin() + 1, own);
  const auto data = data_of(f);
  ASSERT_EQ(data["topMemoryApps"].size(), 5u);
  ASSERT_EQ(data["topCpuApps"].size(), 5u);
  for (const auto& app : data["topMemoryApps"]) EXPECT_EQ(app["name"], "Chrome");
  for (const auto& app : data["topCpuApps"]) EXPECT_EQ(app["name"], "proj (node)");
}

// Two apps of one name, the user's and root's: the model is told whose the
// other one is, so it does not take root's for the user's.
TEST(AiPromptTest, AnotherUsersAppSaysWhose) {
  // Two entries of one name and memory but different keys. Root's entry (system set, user root)
  // gains "user":"root" in both lists, the user's own entry gets no user key, the order is kept,
  // and the key never appears.
  HealthFacts f = sample_facts();
  AppUsage mine;
  mine.key = mine.name = "yes";
  mine.memory = 2 * kGiB;
  mine.processes = 3;
  mine.cpu = 300.0f;
  AppUsage roots = mine;
  roots.key = "@0:yes";
  roots.processes = 1;
  roots.cpu = 100.0f;
  roots.system = true;
  roots.user = "root";
  f.top_memory = {mine, roots};
  f.top_cpu = {mine, roots};
  const std::string data = build_ai_prompt(f, {}, "en").data;
  EXPECT_NE(data.find(R"("topCpuApps":[{"cpuPercentOfOneCore":300.0,"name":"yes"},)"
                      R"({"cpuPercentOfOneCore":100.0,"name":"yes","user":"root"}],)"
                      R"("topMemoryApps":[{"memory":"2.0 GB","name":"yes","processes":3},)"
                      R"({"memory":"2.0 GB","name":"yes","processes":1,"user":"root"}]})"),
            std::string::npos)
      << data;
}

// Trims white space at both ends, a no-break space and a carriage return included, then drops a
// leading run of # with the spaces after it, one "- " or "* " list mark, and every ** , __ and
// backtick; a single * or _, a numbered list and a dash without a space stay.
TEST(AiAnswerTest, StripMarkdownMarks) {
  struct Case {
    const char* line;
    const char* cleaned;
  } cases[] = {
      {"  ### Title  ", "Title"},
      {"#tag", "tag"},
      {"## **Memory** is low", "Memory is low"},
      {"- item", "item"},
      {"* item", "item"},
      {"-  two spaces", " two spaces"},  // one mark removed, the rest not trimmed again
      {"-item", "-item"},
      {"1. First step", "1. First step"},
      {"a **b** c", "a b c"},
      {"__init__ and `code`", "init and code"},
      {"a *single* b_c", "a *single* b_c"},
      {"- **x**", "x"},
      {"\u00a0 # x\r", "x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_markdown_marks(c.line), c.cleaned) << c.line;
}

// Numbered words, "word1 word2 ...", one space apart, so a cut shows exactly where it fell.
std::string words(int count, const std::string& word = "word") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? " " : "") + word + std::to_string(i);
  return text;
}

// clean_ai_answer drops closed think blocks but keeps an unclosed or stray tag as text, cleans
// each line's marks, turns CRLF into LF, drops trailing line breaks, collapses any run of blank
// lines to one, and gives nullopt when nothing but white space is left.
TEST(AiAnswerTest, CleaningTheAnswer) {
  struct Case {
    std::string answer;
    std::optional<std::string> cleaned;
  } cases[] = {
      {"<think>weighing it up</think>The answer.", "The answer."},
      {"<think>a</think>One. <think>b</think>Two.", "One. Two."},
      {"<think>unclosed\n## rest", "<think>unclosed\nrest"},
      {"</think> x <think> y", "</think> x <think> y"},
      {"Intro\n-  two", "Intro\n two"},
      {"A\n\n\n\n\nB", "A\n\nB"},  // four blank lines become one
      {"A\n\n\nB\n\n\n\nC", "A\n\nB\n\nC"},
      {"Line one\r\nLine two\r\n", "Line one\nLine two"},
      {"  \n\t \n", std::nullopt},
      {"<think>only thoughts</think>", std::nullopt},
      {"# ** `\n##", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_ai_answer(c.answer), c.cleaned) << c.answer;
}

// Over 170 words the answer is cut after the last sentence end, ".", "?" or "!", and its lines are
// joined by single spaces; with no sentence end the first 170 words are kept. Here a sentence ends
// at word 100, so those 100 words remain, on one line.
TEST(AiAnswerTest, LongAnswersAreCutAtASentenceEnd) {
  // 200 words over several lines; a sentence ends at word 100 and another
  // begins, unfinished at word 170.
  std::string long_answer = words(50) + "\n" + words(49, "more") + " end.\n" + words(100, "next");
  const auto cut = clean_ai_answer(long_answer);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, words(50) + " " + words(49, "more") + " end.");  // one line

  // Other sentence ends count too: the last of them wins.
  EXPECT_EQ(clean_ai_answer("Really? " + words(20) + " Yes! " + words(160)), "Really? " + words(20) + " Yes!");

  // 171 words without a sentence end: the first 170, joined by spaces.
  EXPECT_EQ(clean_ai_answer(words(100) + "\n\n" + words(71, "x")), words(100) + " " + words(70, "x"));

  // Exactly 170 words keep their line breaks.
  const std::string exact = words(100) + "\n" + words(70, "y");
  // At exactly 170 words nothing is cut or joined, so the line break survives.
  EXPECT_EQ(clean_ai_answer(exact), exact);
}

}  // namespace
}  // namespace clarn
