#pragma once
// The program's end as long work sees it: a flag that the window sets once
// when it is closing, read by the work between its items, and the words for
// what the work then left unbegun.
#include <atomic>
#include <string_view>

namespace clarn {

using StopFlag = std::atomic<bool>;

// Whether `stop` is given and set.
inline bool stop_requested(const StopFlag* stop) { return stop != nullptr && stop->load(); }

// Why an item of a work was not begun.
inline constexpr std::string_view kNotBegunClosing = "not begun: Clarn was closing";

}  // namespace clarn
