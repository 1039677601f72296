#pragma once
// The PATH a desktop session lacks, rebuilt from the login shell.
#include <chrono>

namespace clarn {

// How long the login shell may take to print its PATH.
inline constexpr std::chrono::nanoseconds kLoginShellLimit = std::chrono::seconds(5);

// Rebuilds PATH from the login shell, the inherited PATH and fixed folders.
// A shell that takes longer than `shell_limit` contributes nothing (tests
// shorten the limit).
void import_login_shell_path(std::chrono::nanoseconds shell_limit = kLoginShellLimit);

}  // namespace clarn
