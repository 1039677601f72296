// Scanners whose code has not landed yet stand in the registry with their
// ids and labels and find nothing. Each one leaves this file when its own
// source file arrives.
#include "scan/scanners.h"

namespace clarn {

std::vector<Finding> scan_projects(const ScanContext&) { return {}; }
std::vector<Finding> scan_caches(const ScanContext&) { return {}; }
std::vector<Finding> scan_large(const ScanContext&) { return {}; }

}  // namespace clarn
