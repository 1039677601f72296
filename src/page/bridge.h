#pragma once
// The contract between the window layer and the command layer: the page's
// invoke calls come in here, answers and events go back out. Nothing here
// touches GTK; the window layer implements the sink and the reply.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "page/busy_kind.h"

namespace clarn {

// One answer: a JSON text (ok) or a plain rejection text.
struct InvokeAnswer {
  bool ok = false;
  std::string body;
  // The page's envelope of this very answer when it was written before (an
  // answer kept to be given again); empty otherwise.
  std::shared_ptr<const std::string> envelope;
  static InvokeAnswer value(std::string json_text) { return {true, std::move(json_text), nullptr}; }
  static InvokeAnswer reject(std::string message) { return {false, std::move(message), nullptr}; }
};

// Called exactly once per call, from any thread; the window layer posts the
// answer back to the main thread.
using Reply = std::function<void(InvokeAnswer)>;

// Sends an event to the page; callable from any thread, events keep their
// order. The payload is a JSON text.
using EventSink = std::function<void(std::string_view name, std::string payload_json)>;

// One call of the page.
struct InvokeCall {
  std::string cmd;
  std::string args_json;  // the arguments object as compact JSON
  // The page's own name for this call, by which its answer finds it (a
  // page loaded again may wait for the answer of a call the page before it
  // made). Empty for calls made elsewhere than in a page.
  std::string id;
};

// The single handler of the page's invoke calls. Runs on the main thread;
// long work goes elsewhere and answers later through `reply`.
class InvokeHandler {
 public:
  virtual ~InvokeHandler() = default;
  virtual void invoke(const InvokeCall& call, Reply reply) = 0;
  // A call with no id of the page's.
  void invoke(const std::string& cmd, const std::string& args_json, Reply reply) {
    invoke(InvokeCall{cmd, args_json, {}}, std::move(reply));
  }
};

// What the window's end needs of the work the page's calls started. Main
// thread only.
class WorkControl {
 public:
  virtual ~WorkControl() = default;
  // The kind of the busy work that runs now, nothing when none runs. A
  // work has ended once its job is done with the user's files, before its
  // answer is sent.
  virtual std::optional<BusyKind> running_work() const = 0;
  // For good: no busy work is admitted any more, and the running work is
  // asked to stop at its next safe point (a scan and a compression through
  // their cancel flags, cleaning and the Trash operations before their next
  // item). Called again at each check while the window waits for the work
  // to end: a work admitted just before may clear its cancel flag as it
  // begins.
  virtual void stop_work() = 0;

  // A tool's own cleaning command that the stop gives time to end by
  // itself: the whole seconds left before it is interrupted (0 once it
  // was), counted by the core from when its grace began. Nothing while no
  // such command runs.
  struct ToolWait {
    std::chrono::seconds left{0};
    bool interrupted = false;
    bool operator==(const ToolWait&) const = default;
  };
  virtual std::optional<ToolWait> tool_wait() const = 0;
  // The user does not wait: the tool's command is interrupted at once, as
  // Ctrl+C would (and killed a few seconds later if it goes on).
  virtual void interrupt_tool() = 0;
};

}  // namespace clarn
