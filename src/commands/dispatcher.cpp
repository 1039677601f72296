// The single handler of the page's invoke calls: matches the name, reads the
// arguments, passes the busy gate and runs the command on the calling thread
// or as one job on the pool.
#include "commands/dispatcher.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "analytics/crash.h"
#include "base/exception_text.h"
#include "base/jobs.h"
#include "commands/busy_guard.h"
#include "commands/command.h"
#include "model/json_reader.h"
#include "page/invoke_call.h"

namespace clarn {

namespace {

// An exception escaping a command is a crash of that call only: it goes to
// the crash reporter and standard error, and the call is rejected.
void report_escape(const std::string& what, const std::optional<std::string>& message) {
  report_panic(PanicInfo{message.value_or(""), "", 0});
  std::fprintf(stderr, "clarn: %s\n", what.c_str());
}

// Arguments from a page script may hold a lone UTF-16 surrogate, which
// the reader refuses. The object is then read with those escapes replaced,
// and each member that held one is marked unreadable with the reader's own
// words, so that the argument it belongs to is the one rejected (if the
// command reads it at all). False when something else is wrong too.
bool read_around_lone_surrogates(const std::string& text, json& object, UnreadableArgs& unreadable) {
  const LoneSurrogates lone = find_lone_surrogates(text);
  if (!lone.found) return false;
  try {
    object = parse_json_keeping_duplicates(lone.repaired);
  } catch (const json::exception&) {
    return false;
  }
  for (const auto& [key, member] : lone.members) {
    if (!member.lone_surrogate) continue;
    try {
      const json value = json::parse(text.substr(member.begin, member.end - member.begin));
      (void)value;  // only the key held one: nothing the commands read
    } catch (const json::exception& e) {
      unreadable.emplace(key, e.what());
    }
  }
  return true;
}

// Arguments nested deeper than the reader accepts: the argument of the
// command whose value is too deep, else its first one. Nothing when the
// text is not too deep (it is malformed in another way).
std::optional<std::string_view> too_deep_argument(const CommandSpec& spec, const std::string& text) {
  if (json_nesting_depth(text) <= kMaxJsonDepth) return std::nullopt;
  const auto members = find_lone_surrogates(text).members;
  for (const auto& arg : spec.args) {
    const auto m = members.find(std::string(arg.key));
    if (m == members.end() || m->second.end <= m->second.begin) continue;
    if (json_nesting_depth(std::string_view(text).substr(m->second.begin, m->second.end - m->second.begin)) >=
        kMaxJsonDepth)
      return arg.key;
  }
  return spec.args.front().key;
}

// The rejection of a task whose job threw, in the wording of a failed task.
std::string task_failure(uint64_t task, std::exception_ptr error) {
  const auto message = exception_text(error);
  std::string text = "task " + std::to_string(task) + " panicked";
  if (message) text += " with message " + *message;
  report_escape(text, message);
  return text;
}

// Tells the work sink that a busy job started or ended. The job never
// depends on it: a notice that cannot be sent is dropped.
class WorkNotice {
 public:
  WorkNotice(const EventSink& sink, const CommandSpec& spec, std::string call)
      : sink_(sink), kind_(spec.work), command_(spec.name), call_(std::move(call)) {}
  void send(bool running) const {
    if (!sink_ || !kind_) return;
    send_event(sink_, "work",
               json{{"kind", busy_kind_name(*kind_)}, {"command", command_}, {"call", call_}, {"running", running}});
  }

 private:
  EventSink sink_;
  std::optional<BusyKind> kind_;
  std::string_view command_;
  std::string call_;
};

class Dispatcher final : public WindowCommands {
 public:
  Dispatcher(std::shared_ptr<AppState> state, EventSink events, CommandDeps deps, EventSink work_events)
      : state_(std::move(state)), events_(std::move(events)), deps_(std::move(deps)),
        work_events_(std::move(work_events)) {}

  using InvokeHandler::invoke;
  void invoke(const InvokeCall& call, Reply reply) override {
    const CommandSpec* spec = find_command(call.cmd);
    if (spec == nullptr) {
      reply(InvokeAnswer::reject("Command " + call.cmd + " not found"));
      return;
    }
    auto read = read_call_args(*spec, call.args_json);
    if (auto* error = std::get_if<std::string>(&read)) {
      reply(InvokeAnswer::reject(*error));
      return;
    }
    const Args& args = std::get<Args>(read);
    if (spec->kind == CommandKind::Sync) {
      reply(run_sync(*spec, args));
    } else {
      run_async(*spec, args, WorkNotice(work_events_, *spec, call.id), std::move(reply));
    }
  }

  std::optional<BusyKind> running_work() const override {
    const CommandSpec* spec = running_->load();
    if (spec == nullptr) return std::nullopt;
    return spec->work;
  }

  void stop_work() override {
    state_->closing_flag->store(true);
    state_->scan_cancel_flag->store(true);
    state_->compress_cancel_flag->store(true);
    state_->uninstall_stop_waiting_flag->store(true);
  }

  std::optional<ToolWait> tool_wait() const override {
    const auto wait = state_->tool_grace->wait();
    if (!wait) return std::nullopt;
    if (wait->interrupted) return ToolWait{std::chrono::seconds(0), true};
    return ToolWait{seconds_left(wait->interrupt_at, ToolGrace::Clock::now()), false};
  }

  void interrupt_tool() override { state_->tool_grace->hurry(); }

 private:
  std::variant<Args, std::string> read_call_args(const CommandSpec& spec, const std::string& args_json) {
    json object;
    UnreadableArgs unreadable;
    try {
      object = parse_json_keeping_duplicates(args_json);
    } catch (const json::exception& e) {
      if (spec.args.empty()) return Args{};
      if (const auto deep = too_deep_argument(spec, args_json))
        return "invalid args `" + std::string(*deep) + "` for command `" + std::string(spec.name) + "`: " + e.what();
      if (!read_around_lone_surrogates(args_json, object, unreadable))
        return "invalid args `" + std::string(spec.args.front().key) + "` for command `" +
               std::string(spec.name) + "`: " + e.what();
    }
    return read_args(spec.name, spec.args, object, unreadable);
  }

  CommandCall call_of(const CommandSpec& spec, const Args& args) const {
    return CommandCall{spec.name, args, state_, events_, deps_};
  }

  // A sync command runs to its end here. One that throws fails only its own
  // call: the window goes on.
  InvokeAnswer run_sync(const CommandSpec& spec, const Args& args) {
    try {
      Start start = spec.body(call_of(spec, args));
      if (auto* answer = std::get_if<InvokeAnswer>(&start)) return std::move(*answer);
      return std::get<Job>(start)();
    } catch (...) {
      const auto message = exception_text(std::current_exception());
      const std::string text = message.value_or("command " + std::string(spec.name) + " failed");
      report_escape("command " + std::string(spec.name) + " failed: " + text, message);
      return InvokeAnswer::reject(text);
    }
  }

  void run_async(const CommandSpec& spec, const Args& args, WorkNotice notice, Reply reply) {
    const uint64_t task = next_task_.fetch_add(1) + 1;
    std::shared_ptr<BusyGuard> guard;
    if (spec.kind == CommandKind::Busy) {
      // The window is closing: it waits for the work that runs, and no
      // other may begin.
      if (state_->closing_flag->load()) {
        reply(InvokeAnswer::reject("busy"));
        return;
      }
      auto taken = BusyGuard::try_take(state_->busy_flag);
      if (!taken) {
        reply(InvokeAnswer::reject("busy"));
        return;
      }
      guard = std::make_shared<BusyGuard>(std::move(*taken));
    }
    Start start;
    try {
      start = spec.body(call_of(spec, args));
    } catch (...) {
      guard.reset();
      reply(InvokeAnswer::reject(task_failure(task, std::current_exception())));
      return;
    }
    if (auto* answer = std::get_if<InvokeAnswer>(&start)) {
      guard.reset();
      reply(std::move(*answer));
      return;
    }
    // A busy job is a work the page is told of: its start before any of
    // its progress, its end after the last.
    if (guard) {
      running_->store(&spec);
      notice.send(true);
    }
    submit_job(task, std::get<Job>(std::move(start)), std::move(guard), std::move(notice), reply);
  }

  // The job answers the call; its guard is dropped first, so the gate is
  // free again before the page hears the answer, whatever the job did.
  void submit_job(uint64_t task, Job job, std::shared_ptr<BusyGuard> guard, WorkNotice notice, const Reply& reply) {
    const bool work = guard != nullptr;
    try {
      pool_.submit([task, job = std::move(job), guard = std::move(guard), notice, work, running = running_,
                    reply]() mutable {
        InvokeAnswer answer;
        try {
          answer = job();
        } catch (...) {
          answer = InvokeAnswer::reject(task_failure(task, std::current_exception()));
        }
        job = nullptr;
        if (work) running->store(nullptr);
        guard.reset();
        if (work) notice.send(false);
        reply(std::move(answer));
      });
    } catch (...) {
      // No thread could take the job; it was dropped, and its guard with it.
      if (work) {
        running_->store(nullptr);
        notice.send(false);
      }
      reply(InvokeAnswer::reject(task_failure(task, std::current_exception())));
    }
  }

  std::shared_ptr<AppState> state_;
  EventSink events_;
  CommandDeps deps_;
  EventSink work_events_;
  std::atomic<uint64_t> next_task_{0};
  // The busy command whose job runs, from its admission until the job is
  // done (before its gate is freed). Shared with the jobs, which may
  // outlive the dispatcher.
  std::shared_ptr<std::atomic<const CommandSpec*>> running_ =
      std::make_shared<std::atomic<const CommandSpec*>>(nullptr);
  JobPool pool_;
};

}  // namespace

std::unique_ptr<WindowCommands> make_dispatcher_with(std::shared_ptr<AppState> state, EventSink events,
                                                     CommandDeps deps, EventSink work_events) {
  return std::make_unique<Dispatcher>(std::move(state), std::move(events), std::move(deps), std::move(work_events));
}

std::unique_ptr<InvokeHandler> make_dispatcher(std::shared_ptr<AppState> state, EventSink events) {
  return make_dispatcher_with(std::move(state), std::move(events), default_command_deps());
}

}  // namespace clarn
