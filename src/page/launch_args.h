#pragma once
// What the window learns from how the process was started.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

// The process's own command line, read from /proc/self/cmdline (program
// name first). Empty when it cannot be read.
std::vector<std::string> process_arguments();

// Automation (remote control by WebKitWebDriver) is only allowed when the
// driver started us: it passes "--automation" and sets
// WEBKIT_INSPECTOR_SERVER. A normal start never allows it.
bool automation_requested(const std::vector<std::string>& args, const char* inspector_server_env);

// The window tests stand in for the local model server on a loopback port
// of their own, named by CLARN_TEST_MODEL_SERVER_PORT. Only a window under
// automation honours it; a normal start always asks the model server's own
// port. Nothing but a port from 1 to 65535 counts.
std::optional<uint16_t> test_model_server_port(bool automation, const char* port_env);

// The window tests hold a clean's tool command while the window closes for
// as long as they need: under automation only, CLARN_TEST_STOP_GRACE gives
// in seconds how long such a command may go on before it is interrupted,
// and CLARN_TEST_KILL_AFTER how long an interrupted one may take to end
// before it is killed. This reads one such value: a whole number of
// seconds from 0 to 86400. A normal start always uses the defaults.
std::optional<std::chrono::seconds> test_stop_seconds(bool automation, const char* seconds_env);

// True when one of the arguments after the program name equals `flag`.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

}  // namespace clarn
