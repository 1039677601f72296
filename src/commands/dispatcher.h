#pragma once
// The command layer as the window sees it: the shared state and the single
// handler of the page's invoke calls.
#include <memory>

#include "page/bridge.h"

namespace clarn {

struct AppState;  // app_state.h

// The one shared state of the window commands, with its values at start.
std::shared_ptr<AppState> make_app_state(bool scan_on_start);

// The dispatcher of the 32 commands. Events go out through `events`.
std::unique_ptr<InvokeHandler> make_dispatcher(std::shared_ptr<AppState> state, EventSink events);

}  // namespace clarn
