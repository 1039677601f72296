// The nine scanners, in the order the report, --only and the window use.
#include "scan/driver.h"
#include "scan/scanners.h"

namespace clarn {

// Each entry pairs an id and a label with its scan function. The position in this list is the
// order used by the report, --only and the window.
std::vector<ScannerInfo> scanner_registry() {
  return {
      {"rules", "Caches & known folders", scan_rules},
      {"nvm", "Old Node versions", scan_nvm},
      {"sim", "Emulators", scan_sim},
      {"projects", "Project build folders", scan_projects},
      {"caches", "App caches", scan_caches},
      {"large", "Large old files", scan_large},
      {"downloads", "Old downloads", scan_downloads},
      {"system", "System & other", scan_system},
      {"packages", "Snap & Flatpak", scan_packages},
  };
}

// Builds the registry anew on each call and keeps only id and label, in the same order, for
// callers that list scanners without running them.
std::vector<ScannerEntry> scanner_entries() {
  std::vector<ScannerEntry> out;
  for (const ScannerInfo& s : scanner_registry()) out.push_back({s.id, s.label});
  return out;
}

}  // namespace clarn
