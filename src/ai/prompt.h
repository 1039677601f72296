#pragma once
// What the local model server is told and how its answer is cleaned: the
// system prompt, the data message with the facts of the last health report,
// and the answer turned into plain text of a bounded length.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/health_report.h"

namespace clarn {

struct AiPrompt {
  std::string system;
  std::string data;
};

// The two texts for the language "en" or "vi". The data object is compact
// JSON with the keys of every object in ascending byte order.
AiPrompt build_ai_prompt(const HealthFacts& facts, const std::vector<HealthFinding>& findings,
                         std::string_view lang);

// The answer without reasoning blocks and markdown marks, with at most one
// blank line in a row, trimmed, and cut to 170 words at a sentence end;
// nothing when nothing is left.
std::optional<std::string> clean_ai_answer(std::string_view answer);

// One line of an answer without its heading marks, a leading list mark and
// the bold, underline and code marks.
std::string strip_markdown_marks(std::string_view line);

}  // namespace clarn
