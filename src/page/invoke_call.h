#pragma once
// The page's invoke calls and their answers in the form that crosses the
// script message channel. GTK-free so it can be tested without a display.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "page/bridge.h"

namespace clarn {

// Reads the message the page posts, `{"cmd": text, "args": object, "call":
// text}`. Missing or null args read as "{}"; a missing call id as empty.
// Nothing when the message is not an object with a text `cmd`, or its call
// id is not 1 to 64 letters, digits, dots, dashes and underscores.
// Arguments holding a lone surrogate escape are passed on as the page wrote
// them, so that the command layer names the argument it cannot read.
std::optional<InvokeCall> parse_invoke_call(std::string_view message_json);

// A script's strings may hold a lone UTF-16 surrogate ("\ud800" without
// its low half, or a low half alone), which JSON text carries as an escape
// and the strict reader refuses. This finds them in a JSON text whose top
// level is an object.
struct LoneSurrogates {
  // The text with each lone surrogate escape replaced by "\ufffd" (the
  // same length, so positions in it are positions in the original).
  std::string repaired;
  struct Member {
    std::size_t begin = 0, end = 0;  // the value's text
    bool lone_surrogate = false;     // the key or the value holds one
  };
  // The top-level members by key; a repeated key keeps its last place.
  std::map<std::string, Member> members;
  bool found = false;
};
LoneSurrogates find_lone_surrogates(std::string_view json_text);

// The envelope handed back to the page as JSON text:
// `{"ok":true,"value":<answer>}` or `{"ok":false,"error":"<text>"}`. The
// page-side invoke parses it, then resolves with the value or rejects with
// the plain text. An answer that is not valid JSON becomes a rejection, so
// the page never receives a broken value. The text is ASCII: every other
// character is written as a \u escape, which keeps the page's copy of a
// large answer at one byte per character.
std::string answer_envelope(const InvokeAnswer& answer);

// `head`, `json_text` with every character beyond ASCII written as a \u
// escape (a surrogate pair beyond the first plane), then `tail`. Such a
// character may only stand inside a JSON string, where the escape means
// the same. Nothing when the text is not well-formed UTF-8.
std::optional<std::string> ascii_json(std::string_view head, std::string_view json_text, std::string_view tail);

// Rejection text when the page's message cannot be read.
inline constexpr std::string_view kMalformedCall = "malformed invoke call";
// Rejection text for calls from a page that is not our own.
inline constexpr std::string_view kForeignPage = "calls are only accepted from Clarn's own page";
// Rejection text when a handler dropped a call without answering it.
inline constexpr std::string_view kNoAnswer = "the command ended without an answer";

}  // namespace clarn
