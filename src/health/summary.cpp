/*
 * Builds the health summary: when AI is allowed and some finding is not Ok, it asks the model
 * server, and otherwise, or when that fails, it writes a rule-based text from the findings. The
 * rule text is made in English and Vietnamese, and the requested language is kept. Notes record
 * why each provider was skipped, and to_json turns the result into the report's JSON. The
 * code-point helpers lower-case the first character of a title so it reads inside a sentence.
 */
#include "health/summary.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <chrono>

#include "text_trim.h"

namespace clarn {

namespace {

std::string_view provider_word(SummaryProvider provider) {
  switch (provider) {
    case SummaryProvider::Apple: return "apple";
    case SummaryProvider::Ollama: return "ollama";
    case SummaryProvider::Rules: return "rules";
  }
  // A value outside the three enumerators falls through the switch and reads as "rules".
  return "rules";
}

// The first code point of the text and its length in bytes; nothing when
// the text does not begin with a well-formed character.
std::optional<std::pair<char32_t, std::size_t>> first_code_point(std::string_view text) {
  // Callers pass non-empty text: byte(0) reads the first byte without a bounds check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  // Leads 0x80–0xC1 are continuation bytes or overlong two-byte starts, and leads above 0xF4 would
  // go past U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return std::nullopt;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The sequence counts as well-formed only when lossy_utf8 leaves its bytes unchanged.
  if (text.size() < length || lossy_utf8(text.substr(0, length)) != text.substr(0, length)) return std::nullopt;
  // For "é" (C3 A9): 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return std::pair<char32_t, std::size_t>{c, length};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The lower-case form of one character. The C library's UTF-8 locale knows
// the one-to-one mappings of Unicode; the only mapping to more than one
// character is that of the capital I with a dot above.
std::string lower_case(char32_t c) {
  std::string out;
  if (c == 0x130) {
    append_utf8(out, U'i');
    append_utf8(out, 0x307);
    return out;
  }
  // Made once. If "C.UTF-8" cannot be made, non-ASCII characters are returned unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  char32_t lower = c;
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') lower = c - 'A' + 'a';
  } else if (utf8 != static_cast<locale_t>(nullptr)) {
    lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
  }
  append_utf8(out, lower);
  return out;
}

const std::string& in_language(const LocalizedText& text, bool vietnamese) { return vietnamese ? text.vi : text.en; }

std::string trimmed(const std::string& text) { return std::string(trim_unicode_space(text)); }

uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

json to_json(const HealthSummary& summary) {
  json j = json::object();
  j["provider"] = provider_word(summary.provider);
  j["model"] = summary.model ? json(lossy_utf8(*summary.model)) : json(nullptr);
  j["text"] = lossy_utf8(summary.text);
  json notes = json::array();
  for (const auto& note : summary.notes) notes.push_back(lossy_utf8(note));
  j["notes"] = std::move(notes);
  j["ms"] = summary.ms;
  return j;
}

std::string summary_phrase(const HealthFinding& finding, bool vietnamese) {
  const std::string& title = in_language(finding.title, vietnamese);
  // Titles of these three ids are kept as written. Any other title gets its first character
  // lower-cased, so "Memory is full" becomes "memory is full" after "Main cause: ".
  if (finding.id == "time-machine" || finding.id == "spotlight" || finding.id == "cpu-hog") return title;
  if (title.empty()) return title;
  const auto first = first_code_point(title);
  // A title that starts with a malformed byte is returned whole rather than cut.
  if (!first) return title;
  return lower_case(first->first) + title.substr(first->second);
}

LocalizedText summarize_with_rules(const std::vector<HealthFinding>& findings) {
  std::vector<const HealthFinding*> top;
  for (const auto& finding : findings) {
    // Takes at most the first three non-Ok findings, in the order the caller gave.
    if (top.size() == 3) break;
    if (finding.severity != Severity::Ok) top.push_back(&finding);
  }
  if (top.empty()) {
    // With no findings, the suggestion is empty and trimmed drops the trailing space.
    const LocalizedText suggestion = findings.empty() ? LocalizedText{} : findings.front().suggestion;
    return {trimmed("Nothing obviously slows it down right now. " + suggestion.en),
            trimmed("Hiện không có gì rõ ràng làm máy chậm. " + suggestion.vi)};
  }
  const HealthFinding& main = *top.front();
  auto write = [&](bool vi) {
    // With three findings a, b and c, the text reads "Main cause: a. <a's evidence> Also: b; c.
    // First: <a's suggestion>".
    std::string text = (vi ? "Nguyên nhân chính: " : "Main cause: ") + summary_phrase(main, vi) + ". " +
                       in_language(main.evidence, vi) + " ";
    if (top.size() > 1) {
      std::string also;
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
  // Any lang other than "vi" gives English.
  const bool vietnamese = lang == "vi";
  HealthSummary summary;
  // When every finding is Ok, the model is not asked, and no note says so.
  const bool worth_asking = std::any_of(findings.begin(), findings.end(),
                                        [](const HealthFinding& f) { return f.severity != Severity::Ok; });
  if (!allow_ai) {
    summary.notes.push_back("ai: off");
  } else if (worth_asking) {
    // This note is added on every ask, before the model server answers.
    summary.notes.push_back("apple: needs macOS 26");
    auto outcome = ask_model_server(facts, findings, vietnamese ? "vi" : "en", endpoint);
    if (auto* answer = std::get_if<ModelAnswer>(&outcome)) {
      summary.provider = SummaryProvider::Ollama;
      summary.model = std::move(answer->model);
      summary.text = std::move(answer->text);
      // ms covers the whole call, including the model server's round trip.
      summary.ms = whole_ms_since(start);
      return summary;
    }
    // The outcome is not an answer, so it holds the failure text that the note carries.
    summary.notes.push_back("ollama: " + std::get<std::string>(outcome));
  }
  const LocalizedText rules = summarize_with_rules(findings);
  summary.provider = SummaryProvider::Rules;
  summary.text = vietnamese ? rules.vi : rules.en;
  summary.ms = whole_ms_since(start);
  return summary;
}

}  // namespace clarn
