/*
 * Builds the summary shown after a health check. summarize_health asks the model server only when
 * AI is allowed and at least one finding is not Ok. A successful answer is returned as written. A
 * skip or a failure leaves a note in notes and falls back to summarize_with_rules, which builds
 * English and Vietnamese sentences from up to three findings through summary_phrase. The elapsed
 * time covers the whole path, including the server call.
 */
#include "ai/summary.h"

#include <algorithm>
#include <chrono>

#include "base/text_trim.h"
#include "base/unicode_lower.h"

namespace clarn {

namespace {

// Values outside the three enumerators fall through the switch to "rules".
std::string_view provider_word(SummaryProvider provider) {
  switch (provider) {
    case SummaryProvider::Apple: return "apple";
    case SummaryProvider::Ollama: return "ollama";
    case SummaryProvider::Rules: return "rules";
  }
  return "rules";
}

// The length in bytes of the text's first character; nothing when the text
// does not begin with a well-formed one.
std::optional<std::size_t> first_character_length(std::string_view text) {
  // Requires non-empty text, since front() is read unchecked; summary_phrase tests for emptiness
  // first. The length comes from the lead byte alone: for example 0xC3 gives 2. A stray
  // continuation byte such as 0x85 also gives 2, but then fails is_valid_utf8.
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() < length) return std::nullopt;
  const std::string_view first = text.substr(0, length);
  if (!is_valid_utf8(first)) return std::nullopt;
  return length;
}

const std::string& in_language(const LocalizedText& text, bool vietnamese) { return vietnamese ? text.vi : text.en; }

std::string trimmed(const std::string& text) { return std::string(trim_unicode_space(text)); }

// Zero or negative elapsed time gives 0, and milliseconds are truncated, so 1.9 ms reports 1.
uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

json to_json(const HealthSummary& summary) {
  json j = json::object();
  j["provider"] = provider_word(summary.provider);
  j["model"] = json_optional_text(summary.model);
  j["text"] = json_text(summary.text);
  j["notes"] = json_text_list(summary.notes);
  j["ms"] = summary.ms;
  return j;
}

std::string summary_phrase(const HealthFinding& finding, bool vietnamese) {
  const std::string& title = in_language(finding.title, vietnamese);
  // These three titles are kept as written. Every other title gets only its first character
  // lowered, e.g. "Low memory" becomes "Main cause: low memory."
  if (finding.id == "time-machine" || finding.id == "spotlight" || finding.id == "cpu-hog") return title;
  if (title.empty()) return title;
  const auto length = first_character_length(title);
  // A malformed first character leaves the title untouched instead of lowering part of a
  // character.
  if (!length) return title;
  return unicode_lower(std::string_view(title).substr(0, *length)) + title.substr(*length);
}

LocalizedText summarize_with_rules(const std::vector<HealthFinding>& findings) {
  std::vector<const HealthFinding*> top;
  // Takes the first three non-Ok findings in the order given; the loop stops there, so later
  // findings are never examined.
  for (const auto& finding : findings) {
    if (top.size() == 3) break;
    if (finding.severity != Severity::Ok) top.push_back(&finding);
  }
  if (top.empty()) {
    // With nothing to report, the first finding's suggestion is still appended even though it is
    // Ok. Trimming removes the trailing space when that suggestion is empty.
    const LocalizedText suggestion = findings.empty() ? LocalizedText{} : findings.front().suggestion;
    return {trimmed("Nothing obviously slows it down right now. " + suggestion.en),
            trimmed("Hiện không có gì rõ ràng làm máy chậm. " + suggestion.vi)};
  }
  const HealthFinding& main = *top.front();
  auto write = [&](bool vi) {
    std::string text = (vi ? "Nguyên nhân chính: " : "Main cause: ") + summary_phrase(main, vi) + ". " +
                       in_language(main.evidence, vi) + " ";
    if (top.size() > 1) {
      std::string also;
      // With three causes this yields "Also: b; c. ", because the separator goes only before the
      // third.
      for (std::size_t i = 1; i < top.size(); ++i) also += (i > 1 ? "; " : "") + summary_phrase(*top[i], vi);
      text += (vi ? "Ngoài ra: " : "Also: ") + also + ". ";
    }
    text += (vi ? "Việc nên làm trước: " : "First: ") + in_language(main.suggestion, vi);
    return trimmed(text);
  };
  return {write(false), write(true)};
}

HealthSummary summarize_health(const HealthFacts& facts, const std::vector<HealthFinding>& findings,
                               std::string_view lang, bool allow_ai, const ModelServerEndpoint& endpoint) {
  const auto start = std::chrono::steady_clock::now();
  const bool vietnamese = lang == "vi";
  HealthSummary summary;
  // Allowed but all-Ok findings skip the server without adding a note.
  const bool worth_asking = std::any_of(findings.begin(), findings.end(),
                                        [](const HealthFinding& f) { return f.severity != Severity::Ok; });
  if (!allow_ai) {
    summary.notes.push_back("ai: off");
  } else if (worth_asking) {
    summary.notes.push_back("apple: needs macOS 26");
    auto outcome = ask_model_server(facts, findings, vietnamese ? "vi" : "en", endpoint);
    if (auto* answer = std::get_if<ModelAnswer>(&outcome)) {
      summary.provider = SummaryProvider::Ollama;
      summary.model = std::move(answer->model);
      summary.text = std::move(answer->text);
      summary.ms = whole_ms_since(start);
      return summary;
    }
    // The failure alternative holds the error text, prefixed so the note names the server.
    summary.notes.push_back("ollama: " + std::get<std::string>(outcome));
  }
  const LocalizedText rules = summarize_with_rules(findings);
  summary.provider = SummaryProvider::Rules;
  summary.text = vietnamese ? rules.vi : rules.en;
  summary.ms = whole_ms_since(start);
  return summary;
}

}  // namespace clarn
