#pragma once
// The page's invoke calls and their answers in the form that crosses the
// script message channel. GTK-free so it can be tested without a display.
#include <optional>
#include <string>
#include <string_view>

#include "page/bridge.h"

namespace clarn {

struct InvokeCall {
  std::string cmd;
  std::string args_json;  // the arguments object as compact JSON
};

// Reads the message the page posts, `{"cmd": text, "args": object}`.
// Missing or null args read as "{}". Nothing when the message is not an
// object with a text `cmd`.
std::optional<InvokeCall> parse_invoke_call(std::string_view message_json);

// The envelope handed back to the page: `{"ok":true,"value":<answer>}` or
// `{"ok":false,"error":"<text>"}`. The page-side invoke resolves with the
// value or rejects with the plain text. An answer that is not valid JSON
// becomes a rejection, so the page never receives a broken value.
std::string answer_envelope(const InvokeAnswer& answer);

// Rejection text when the page's message cannot be read.
inline constexpr std::string_view kMalformedCall = "malformed invoke call";
// Rejection text for calls from a page that is not our own.
inline constexpr std::string_view kForeignPage = "calls are only accepted from Clarn's own page";
// Rejection text when a handler dropped a call without answering it.
inline constexpr std::string_view kNoAnswer = "the command ended without an answer";

}  // namespace clarn
