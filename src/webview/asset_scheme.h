#pragma once
// The custom scheme that serves the embedded interface files.
#include <webkit2/webkit2.h>

#include <span>
#include <string>

#include "base/embedded.h"

namespace clarn::webview {

// Registers our scheme on `context` (as a secure scheme) to serve `files`,
// sending `csp` as a header with every page.
void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files, std::string csp);

}  // namespace clarn::webview
