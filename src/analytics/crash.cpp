// Reporting crashes: an exception that escapes reaches std::terminate, a
// fatal error goes through fatal_error; both report before the process ends.
#include "analytics/crash.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "analytics/analytics.h"
#include "base/exception_text.h"
#include "base/path_text.h"

namespace clarn {

namespace {

std::terminate_handler g_previous_handler = nullptr;
// Set while this thread reports, so a failure inside the report itself goes
// straight to the usual ending instead of reporting again.
thread_local bool t_reporting = false;

// What the exception being handled says; an empty message for a thrown
// value that is no std::exception.
PanicInfo describe_current_exception() {
  PanicInfo info;
  info.message = exception_text(std::current_exception()).value_or("");
  return info;
}

[[noreturn]] void on_terminate() {
  report_panic(describe_current_exception());
  if (g_previous_handler) g_previous_handler();
  std::abort();
}

std::string thread_name() {
  char name[32] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !name[0]) return "<unnamed>";
  return name;
}

}  // namespace

void report_panic(const PanicInfo& info) noexcept {
  if (t_reporting) return;
  struct Reporting {
    Reporting() { t_reporting = true; }
    ~Reporting() { t_reporting = false; }
  } reporting;
  try {
    Analytics* record = analytics_instance();
    if (!record || !record->enabled.load()) return;
    const std::string place =
        (info.file.empty() ? std::string("unknown") : std::string(final_name(info.file))) + ":" + std::to_string(info.line);
    json params = json::object();
    params["description"] = sanitize_error_text("panic " + place + " " + info.message);
    params["fatal"] = 1;
    send_event_now(*record, build_event("app_error", params, *record));
  } catch (...) {
    // The crash is already on its way out; reporting it is best effort.
    std::fputs("[analytics] the crash could not be reported\n", stderr);
  }
}

void install_crash_reporter() {
  std::terminate_handler previous = std::set_terminate(on_terminate);
  if (previous != on_terminate) g_previous_handler = previous;
}

void fatal_error(std::string_view message, std::source_location where) {
  report_panic(PanicInfo{std::string(message), where.file_name(), where.line()});
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:\n%.*s\n", thread_name().c_str(), where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
  // Leave at once: other threads may still be running, so no static
  // destructors; only the buffered output is written out.
  std::fflush(nullptr);
  std::_Exit(101);
}

}  // namespace clarn
