#pragma once
// Stands in for the uninstaller's stored state until the uninstall feature
// lands; that feature replaces this header with its real record.
namespace clarn {

struct UninstallState {};

}  // namespace clarn
