/*
 * Builds the two texts sent to the model and cleans what it writes back. The first text is a fixed
 * system instruction; the second is a JSON data block of machine facts, top apps and findings.
 * build_ai_prompt gets that block from data_object, which reads HealthFacts and the findings in
 * their given order, taking each finding's texts in the chosen language. clean_ai_answer removes
 * reasoning blocks, markdown marks and extra blank lines, then caps the length in words.
 */
#include "ai/prompt.h"

#include <cmath>

#include "base/text_trim.h"
#include "health/diagnosis.h"

namespace clarn {

namespace {

// The prompt's JSON writer: nlohmann's plain json keeps object keys in a
// std::map, which orders them by their bytes.
using sorted_json = nlohmann::json;

// The hard cut in clean_ai_answer sits above the 120 words asked in the prompt, so an answer
// slightly over the asked length is kept whole.
constexpr std::size_t kMaxWords = 170;
constexpr int kPromptWords = 120;
constexpr std::size_t kPromptApps = 5;

// Any lang other than "vi", including an empty one, falls back to English.
std::string_view language_word(std::string_view lang) { return lang == "vi" ? "Vietnamese" : "English"; }

const std::string& in_language(const LocalizedText& text, std::string_view lang) {
  return lang == "vi" ? text.vi : text.en;
}

// A percentage rounded to a whole number, halves away from zero, written as
// a floating-point number; null when it is not finite.
sorted_json whole_percent(float value) {
  // NaN and infinity become null; otherwise 42.5 gives 43 and -2.5 gives -3.
  if (!std::isfinite(value)) return nullptr;
  return sorted_json(json_f32(std::round(value)));
}

sorted_json data_object(const HealthFacts& f, const std::vector<HealthFinding>& findings, std::string_view lang) {
  sorted_json machine = sorted_json::object();
  machine["cores"] = f.cpu_count;
  machine["cpuUsedPercent"] = whole_percent(f.cpu_usage);
  machine["disk"] = human_size(f.disk.free) + " free of " + human_size(f.disk.total);
  machine["memoryPressure"] = f.pressure ? sorted_json(memory_pressure_name(*f.pressure)) : sorted_json(nullptr);
  machine["ramInUse"] = human_size(f.mem_used);
  machine["ramInstalled"] = human_size(f.mem_total);
  machine["startupItems"] = f.startup_items.size();
  machine["swapOnDisk"] = human_size(f.swap_used);
  machine["system"] = std::string(trim_unicode_space(f.os + " " + f.os_version.value_or("")));
  // Integer division drops part days: 200,000 seconds gives 2.
  machine["uptimeDays"] = f.uptime_secs / 86400;

  // The program itself is left out of the apps the model may name: it must
  // not advise quitting the window it writes in. An app of another user
  // says whose it is, since the user's own app may bear the same name.
  const auto with_owner = [](sorted_json row, const AppUsage& app) {
    if (app.user) row["user"] = *app.user;
    return row;
  };
  sorted_json memory_apps = sorted_json::array();
  for (const AppUsage& app : f.top_memory) {
    // The cap is checked before the own-app skip, so the program does not take a slot: up to five
    // other apps are still listed when it is among the top.
    if (memory_apps.size() == kPromptApps) break;
    if (app.own) continue;
    memory_apps.push_back(with_owner(
        {{"memory", human_size(app.memory)}, {"name", app.name}, {"processes", app.processes}}, app));
  }
  sorted_json cpu_apps = sorted_json::array();
  for (const AppUsage& app : f.top_cpu) {
    if (cpu_apps.size() == kPromptApps) break;
    if (app.own) continue;
    cpu_apps.push_back(with_owner({{"cpuPercentOfOneCore", whole_percent(app.cpu)}, {"name", app.name}}, app));
  }
  sorted_json listed = sorted_json::array();
  // Every finding is listed, with no cap, in the order it was passed in.
  for (const auto& finding : findings) {
    listed.push_back({{"evidence", in_language(finding.evidence, lang)},
                      {"severity", severity_word(finding.severity)},
                      {"suggestion", in_language(finding.suggestion, lang)},
                      {"title", in_language(finding.title, lang)}});
  }
  sorted_json data = sorted_json::object();
  data["findings"] = std::move(listed);
  data["machine"] = std::move(machine);
  data["topCpuApps"] = std::move(cpu_apps);
  data["topMemoryApps"] = std::move(memory_apps);
  return data;
}

void remove_all(std::string& text, std::string_view mark) {
  // The search resumes where text was erased, so "***" with "**" removed leaves "*".
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
}

}  // namespace

AiPrompt build_ai_prompt(const HealthFacts& facts, const std::vector<HealthFinding>& findings,
                         std::string_view lang) {
  const std::string word(language_word(lang));
  AiPrompt prompt;
  prompt.system =
      "You explain to a non-technical person why their computer feels slow. Use ONLY the JSON data in the message: "
      "never mention an app, a number, a cause or a fix that is not in it, and do not guess. The findings are "
      "already ordered by importance. Write in " +
      word + ", plain text only (no markdown, no lists, no headings), at most " + std::to_string(kPromptWords) +
      " words. Start with the main cause, then say what to do first. If the only finding says nothing is wrong, say "
      "so briefly.";
  const std::string data =
      data_object(facts, findings, lang).dump(-1, ' ', false, sorted_json::error_handler_t::replace);
  prompt.data = "Data:\n" + data + "\n\nWrite the explanation now, in " + word + ".";
  return prompt;
}

std::string strip_markdown_marks(std::string_view line) {
  // Strips leading heading hashes, then one bullet marker, then bold and code marks, so "##
  // **Tip**" becomes "Tip" and "- * x" becomes "* x".
  line = trim_unicode_space(line);
  while (!line.empty() && line.front() == '#') line.remove_prefix(1);
  line = trim_unicode_space(line);
  if (line.starts_with("- ") || line.starts_with("* ")) line.remove_prefix(2);
  std::string text(line);
  remove_all(text, "**");
  remove_all(text, "__");
  remove_all(text, "`");
  return text;
}

std::optional<std::string> clean_ai_answer(std::string_view answer) {
  std::string text(answer);
  // Reasoning blocks, first opening tag to first closing tag, while the
  // closing one does not come first.
  for (;;) {
    const auto open = text.find("<think>");
    const auto close = text.find("</think>");
    if (open == std::string::npos || close == std::string::npos || close < open) break;
    // Eight is the length of "</think>". "<think>a</think>b" becomes "b". An unclosed tag, or a
    // closing tag found before the first opening one, ends the loop with the text kept.
    text.erase(open, close + 8 - open);
  }

  std::string joined;
  std::string_view rest = text;
  // Every line is cleaned and rejoined with newlines, and empty lines are kept for the step below.
  for (bool first = true;; first = false) {
    const auto end = rest.find('\n');
    if (!first) joined += '\n';
    joined += strip_markdown_marks(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  // One pass turns each triple into a pair, so a run of four newlines becomes three; the loop
  // repeats until no run longer than two is left.
  while (joined.find("\n\n\n") != std::string::npos) {
    std::string shorter;
    std::size_t from = 0;
    for (auto at = joined.find("\n\n\n"); at != std::string::npos; at = joined.find("\n\n\n", from)) {
      shorter.append(joined, from, at - from);
      shorter += "\n\n";
      from = at + 3;
    }
    shorter.append(joined, from);
    joined = std::move(shorter);
  }

  std::string cleaned(trim_unicode_space(joined));
  // Nothing is returned when only space or markup remained.
  if (cleaned.empty()) return std::nullopt;

  const auto words = split_unicode_space(cleaned);
  // The cut rejoins words with single spaces, which drops line breaks, then ends at the last ".",
  // "!" or "?"; if none is present, all 170 words stay.
  if (words.size() > kMaxWords) {
    std::string cut;
    for (std::size_t i = 0; i < kMaxWords; ++i) {
      if (i > 0) cut += ' ';
      cut += words[i];
    }
    const auto sentence_end = cut.find_last_of(".!?");
    if (sentence_end != std::string::npos) cut.resize(sentence_end + 1);
    cleaned = std::move(cut);
  }
  return cleaned;
}

}  // namespace clarn
