#pragma once
// The command layer as the window sees it: the single handler of the page's
// invoke calls, over the shared state of commands/app_state.h.
#include <memory>

#include "page/bridge.h"

namespace clarn {

struct AppState;  // app_state.h

// The dispatcher of the 32 commands. Events go out through `events`.
std::unique_ptr<InvokeHandler> make_dispatcher(std::shared_ptr<AppState> state, EventSink events);

}  // namespace clarn
