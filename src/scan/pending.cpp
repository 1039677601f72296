// Scanners whose code has not landed yet stand in the registry with their
// ids and labels and find nothing. Each one leaves this file when its own
// source file arrives.
#include "scan/scanners.h"

namespace clarn {

std::vector<Finding> scan_nvm(const ScanContext&) { return {}; }
std::vector<Finding> scan_sim(const ScanContext&) { return {}; }
std::vector<Finding> scan_caches(const ScanContext&) { return {}; }
std::vector<Finding> scan_downloads(const ScanContext&) { return {}; }
std::vector<Finding> scan_system(const ScanContext&) { return {}; }
std::vector<Finding> scan_packages(const ScanContext&) { return {}; }

}  // namespace clarn
