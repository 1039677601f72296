#pragma once
// Judging a health snapshot: each cause of slowness that the figures show
// becomes a finding with its texts in English and Vietnamese, most serious
// first; when none shows, one finding says that nothing is obviously wrong.
// Pure: reads the snapshot, touches nothing else.
#include <cstdint>
#include <string>
#include <vector>

#include "health/health_report.h"

namespace clarn {

// The findings of a snapshot; never empty.
std::vector<HealthFinding> diagnose_health(const HealthFacts& facts);

// A byte count in steps of 1024: "512 B", "2 KB", "1.5 GB".
std::string human_size(uint64_t bytes);

// How the findings name an app: its name, followed by its owner in
// parentheses when it is another user's ("sshd (root)"), since the user's
// own app may bear the same name.
std::string shown_name(const AppUsage& row);

// The apps' shown names joined: "A, B and C" / "A, B và C".
LocalizedText join_words(const std::vector<const AppUsage*>& rows);

// "shown name size" of each app, joined by ", ", for both languages.
std::string format_app_list(const std::vector<const AppUsage*>& rows);

// A number rounded to a whole one, a tie going to the even number.
std::string format_whole(double value);

}  // namespace clarn
