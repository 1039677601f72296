#pragma once
// The plain-words summary of the last health check: written by the local
// model server when the user allows it and something is worth explaining,
// otherwise (or when the server cannot answer) by built-in rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/model_server.h"
#include "health/health_report.h"

namespace clarn {

// Who wrote the summary. This platform never produces Apple.
enum class SummaryProvider { Apple, Ollama, Rules };

struct HealthSummary {
  SummaryProvider provider = SummaryProvider::Rules;
  std::optional<std::string> model;
  std::string text;
  std::vector<std::string> notes;  // why the model server was not used or failed
  uint64_t ms = 0;
};

json to_json(const HealthSummary& summary);

// The summary in `lang` ("vi", else English). Never fails: a model server
// that cannot answer adds a note and the rules write the text.
HealthSummary summarize_health(const HealthFacts& facts, const std::vector<HealthFinding>& findings,
                               std::string_view lang, bool allow_ai, const ModelServerEndpoint& endpoint = {});

// The built-in summary in both languages: the main cause with its evidence,
// up to two more causes, and what to do first.
LocalizedText summarize_with_rules(const std::vector<HealthFinding>& findings);

// How a finding is named inside the rules' sentences: its title, with the
// first letter in lower case unless the title begins with a name.
std::string summary_phrase(const HealthFinding& finding, bool vietnamese);

}  // namespace clarn
