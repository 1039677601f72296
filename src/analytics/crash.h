#pragma once
// Crash reporting: a crash is an exception that escapes (std::terminate)
// or a fatal error the program stops on. Either is reported as an app_error
// event, before the usual message and exit.
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace clarn {

struct PanicInfo {
  std::string message;  // the exception's text, or empty
  std::string file;     // source file of the failure, empty when not known
  uint32_t line = 0;
};

// Posts the crash as a fatal app_error when analytics is on. Never throws.
void report_panic(const PanicInfo& info) noexcept;

// Installs the terminate handler that reports, then runs the handler that
// was installed before (the runtime's default when none was).
void install_crash_reporter();

// Stops the program on an error it cannot go on from: reports it, writes
// "thread '<name>' panicked at <file>:<line>:" and the message on standard
// error, and exits with status 101.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

}  // namespace clarn
