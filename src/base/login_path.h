#pragma once
// The PATH a desktop session lacks, rebuilt from the login shell.

namespace clarn {

// Rebuilds PATH from the login shell, the inherited PATH and fixed folders.
void import_login_shell_path();

}  // namespace clarn
