#pragma once
// What every command of the window shares: how it runs, what one call hands
// it, and what it hands back to the dispatcher.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/model_server.h"
#include "clean/execute.h"
#include "commands/app_state.h"
#include "commands/args.h"
#include "page/bridge.h"
#include "scan/driver.h"

namespace clarn {

enum class CommandKind {
  Sync,   // runs on the calling (main) thread and answers before returning
  Async,  // hands its work to one job on the pool for blocking work
  Busy,   // async, and passes the busy gate before its job starts
};

// Runs a whole scan; the scan command calls this, tests swap it.
using ScanRunner = std::function<std::optional<ScanReport>(
    const ScanOptions&, std::shared_ptr<std::atomic<bool>>, const ScanProgressCallback&)>;

// What the dispatcher's commands reach outside the shared state.
struct CommandDeps {
  ScanRunner run_scan;
  // The local model server of the health summary. The program always asks
  // the fixed loopback port; tests put a stub server's port here.
  ModelServerEndpoint model_server{};
  // How long a clean's tool command may go on once the window is closing
  // before it is interrupted.
  std::chrono::nanoseconds tool_stop_grace = kToolStopGrace;
  // How long such a command, once interrupted, may take to end before it
  // is killed.
  std::chrono::nanoseconds tool_kill_after = kToolKillAfter;
};

// The real ones: the scan driver over the full registry and the model
// server on 127.0.0.1:11434.
CommandDeps default_command_deps();

// One admitted call, as its command's body sees it.
struct CommandCall {
  std::string_view name;
  const Args& args;
  const std::shared_ptr<AppState>& state;
  const EventSink& events;
  const CommandDeps& deps;
};

// The work of an asynchronous command's one job. It runs on a pool thread
// and returns the call's answer.
using Job = std::function<InvokeAnswer()>;

// What a command's task hands over: the answer now (an argument-free check
// failed, or a sync command finished), or the work of its job.
using Start = std::variant<InvokeAnswer, Job>;

using CommandBody = std::function<Start(const CommandCall&)>;

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  CommandBody body;
  // The kind of work a busy command's job is (every busy command has one;
  // no other command has).
  std::optional<BusyKind> work = {};
};

// The 32 commands, in the table's order.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Sends one event to the page. One that cannot be sent is dropped, with a
// line on stderr, and the work goes on.
void send_event(const EventSink& events, std::string_view name, const json& payload);

// A progress callback that sends each record it is given as the event
// `name` (a literal). Safe to call from several threads at once when the
// sink is.
template <typename Record>
auto event_emitter(EventSink events, std::string_view name) {
  return [events = std::move(events), name](const Record& record) { send_event(events, name, to_json(record)); };
}

// Answers with a JSON value written compactly.
InvokeAnswer answer_json(const json& value);
// The answer of a command that has no result.
InvokeAnswer answer_null();

// The command layer as the window runs it: the page's calls, and the
// window's end over the work they started.
class WindowCommands : public InvokeHandler, public WorkControl {};

// make_dispatcher with the outside parts given (tests swap the scan runner).
// `work_events`, when given, hears each busy job's start and end as the
// event "work" (the kind of work, the command, the page's call id, whether
// it runs): the window tells the page what runs, and hands a page loaded
// again the work it missed.
std::unique_ptr<WindowCommands> make_dispatcher_with(std::shared_ptr<AppState> state, EventSink events,
                                                     CommandDeps deps, EventSink work_events = {});

}  // namespace clarn
