#pragma once
// The nine scanners of the registry, in registry order.
#include <vector>

#include "model/records.h"
#include "scan/driver.h"

namespace clarn {

std::vector<Finding> scan_rules(const ScanContext& ctx);     // Caches & known folders
std::vector<Finding> scan_nvm(const ScanContext& ctx);       // Old Node versions
std::vector<Finding> scan_sim(const ScanContext& ctx);       // Emulators
std::vector<Finding> scan_projects(const ScanContext& ctx);  // Project build folders
std::vector<Finding> scan_caches(const ScanContext& ctx);    // App caches
std::vector<Finding> scan_large(const ScanContext& ctx);     // Large old files
std::vector<Finding> scan_downloads(const ScanContext& ctx); // Old downloads
std::vector<Finding> scan_system(const ScanContext& ctx);    // System & other
std::vector<Finding> scan_packages(const ScanContext& ctx);  // Snap & Flatpak

}  // namespace clarn
