#include "app/run_app.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "analytics/analytics.h"
#include "analytics/crash.h"
#include "app/app_context.h"
#include "base/environment.h"
#include "commands/app_state.h"
#include "commands/command.h"
#include "commands/dispatcher.h"
#include "commands/locale.h"
#include "page/event_queue.h"
#include "page/launch_args.h"
#include "page/reload_state.h"
#include "page/web_assets.h"
#include "webview/window.h"

namespace clarn {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// A fault while the context was built: reported like any crash, then one
// line and the status of an uncaught fault.
[[noreturn]] void context_failed(const std::string& why) {
  report_panic(PanicInfo{why, __FILE__, __LINE__});
  std::fprintf(stderr, "the generated application context panicked during its creation: %s\n", why.c_str());
  std::fflush(stderr);
  _exit(101);
}

// The compiled-in context is assembled on a thread of its own with an
// 8 MiB stack, more than a secondary thread gets by default; start-up
// waits for it.
AppContext build_context_on_large_stack() {
  struct Job {
    std::optional<AppContext> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        +[](void* p) -> void* {
          auto* j = static_cast<Job*>(p);
          pthread_setname_np(pthread_self(), "clarn-context");
          try {
            j->context = build_app_context();
          } catch (const std::exception& e) {
            j->error = e.what();
          } catch (...) {
            j->error = "unknown failure";
          }
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) context_failed(job.error);
  return std::move(*job.context);
}

// One of the user's XDG folders; with no home at all, its place under the
// root, where the web engine reports what it cannot write.
std::filesystem::path user_folder(XdgFolder which) { return xdg_folder(which, home_dir().value_or("/")); }

// A variable of the frozen environment as the launch checks take it: the
// text, or null when it is unset.
class EnvArgument {
 public:
  explicit EnvArgument(std::string_view name) : value_(env_value(name)) {}
  const char* get() const { return value_ ? value_->c_str() : nullptr; }

 private:
  std::optional<std::string> value_;
};

webview::WindowOptions window_options(const AppContext& context, bool automation,
                                      std::optional<std::string> startup_id, const StartFolders& folders) {
  const std::string own_folder(context.config.identifier);
  webview::WindowOptions o;
  o.app_name = "clarn";
  o.title = std::string(context.window.title);
  o.width = context.window.width;
  o.height = context.window.height;
  o.min_width = context.window.min_width;
  o.min_height = context.window.min_height;
  o.icon_png = context.window_icon_png;
  o.start_uri = std::string(kPageOrigin) + "/" + std::string(context.window.url);
  o.files = context.files;
  o.csp = context.csp;
  o.data_dir = user_folder(XdgFolder::Data) / own_folder / "webview";
  o.cache_dir = user_folder(XdgFolder::Cache) / own_folder / "webview";
  // A data or cache folder that did not answer at the start is left alone
  // for this run: the page's storage (its settings among it) is kept in
  // memory.
  if (folders.silent.any()) o.ephemeral = true;
  o.automation = automation;
  if (auto period = test_reload_period(automation, EnvArgument("CLARN_TEST_RELOAD_PERIOD").get()))
    o.reload_period = *period;
  // The page's "auto" language: Vietnamese for a locale that begins with
  // "vi" in any case.
  const std::string locale = preferred_locale();
  o.language = locale.size() >= 2 && (locale[0] | 0x20) == 'v' && (locale[1] | 0x20) == 'i' ? "vi" : "en";
  o.test_widgets_file = test_widgets_file(automation, EnvArgument("CLARN_TEST_WIDGETS").get());
  o.startup_id = std::move(startup_id);
  return o;
}

}  // namespace

void run_app(bool scan_on_start, std::optional<std::string> startup_id, StartFolders folders) {
  // Usage analytics start first of all, so that a failure in any later step
  // is reported.
  init_analytics();

  std::shared_ptr<AppState> state = make_app_state(scan_on_start);
  // Events go through one queue that the window drains on its main thread.
  auto events = std::make_shared<EventQueue>();
  // Progress and the notices of work starting and ending go the same way,
  // in the order they are sent.
  const EventSink to_page = [events](std::string_view name, std::string payload_json) {
    events->push(std::string(name), std::move(payload_json));
  };
  // What work cut short by a kill or a crash left out of the user's sight
  // (a photo under a hidden name of ours, a Trash item on its way out) is
  // put right before the page can act: on a thread of its own while the
  // context is built, and waited for before the window opens. It is a few
  // file steps, or a few seconds at most while another copy of the program
  // holds the work journal; a deletion cut short, however large, and the
  // search of the whole home for a folder the user moved go on beside the
  // window.
  std::thread recovery;
  const auto recover = [state, to_page] {
    try {
      recover_cut_work(*state, system_trash_sys(), to_page);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "clarn: putting right work cut short failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "clarn: putting right work cut short failed\n");
    }
  };
  try {
    recovery = std::thread(recover);
  } catch (const std::system_error&) {
    recover();
  }

  const bool automation = automation_requested(process_arguments(), EnvArgument("WEBKIT_INSPECTOR_SERVER").get());
  // The window tests point the health summary at a stand-in model server
  // (still on the loopback address). Its list of models may take longer
  // than the real server's limit on a machine busy with the other tests.
  CommandDeps deps = default_command_deps();
  if (auto port = test_model_server_port(automation, EnvArgument("CLARN_TEST_MODEL_SERVER_PORT").get())) {
    deps.model_server.port = *port;
    deps.model_server.list_limit = deps.model_server.generate_limit;
  }
  if (auto grace = test_stop_seconds(automation, EnvArgument("CLARN_TEST_STOP_GRACE").get()))
    deps.tool_stop_grace = *grace;
  if (auto after = test_stop_seconds(automation, EnvArgument("CLARN_TEST_KILL_AFTER").get()))
    deps.tool_kill_after = *after;
  std::unique_ptr<WindowCommands> dispatcher = make_dispatcher_with(state, to_page, std::move(deps), to_page);

  const AppContext context = build_context_on_large_stack();
  if (recovery.joinable()) recovery.join();

  if (auto error = webview::run_window(window_options(context, automation, std::move(startup_id), folders),
                                      *dispatcher, *events, *dispatcher))
    fatal_error("error while running Clarn: " + *error);
  remove_stand_in(folders.stand_in);

  // The window is closed, and no busy work runs any more (its end waited
  // for the step in progress): the process ends here. A scan, the jobs of
  // the commands that are not busy work and the analytics thread end with
  // it. Two of those jobs may change files, and are not waited for: the
  // Trash listing settles items taken out of the Trash and cut short, and
  // the Compress listing puts right compressions cut short. Each of their
  // steps is recorded before it is taken (the slot an item waits in, the
  // work journal), so the recovery at the next start, before the page can
  // act, takes up what a cut here leaves. A thread still waiting in the
  // kernel on a mount that stopped answering (left to itself, see
  // disk/bounded_work.h) is never waited for either: the window went off
  // the screen with its connection to the display, and the process ends
  // as far as the kernel lets it (its last thread ends once that mount
  // answers or its connection is cut).
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace clarn
