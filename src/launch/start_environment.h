#pragma once
// Everything the window's start-up changes in the process's environment.
// It is done here, in the executable on its one thread, before the window
// module is loaded (WebKit's allocator starts a thread as its library
// loads) and so before any thread exists; the module then freezes the
// environment (base/environment.h), and nothing changes it again.
#include <optional>
#include <string>

namespace clarn {

// Takes the desktop's startup notification id (DESKTOP_STARTUP_ID, which
// the launcher that started us sets) out of the environment. GDK would take
// it out itself when it opens the display, by then beside our threads;
// taken out here, GDK finds nothing left to change, and no child is handed
// an id that is ours. Answers the id for the window, which names it to the
// desktop and ends the launcher's notification once it is shown, as GDK
// would have: only when it is set, not empty and valid UTF-8 (GDK ignores
// any other, and so does the window).
std::optional<std::string> take_startup_id();

// The window's changes to the environment, in order: the drawing choice
// (rendering_path.h), the PATH of the user's login shell
// (base/login_path.h), the startup id taken out. Answers the startup id.
std::optional<std::string> prepare_window_environment();

}  // namespace clarn
