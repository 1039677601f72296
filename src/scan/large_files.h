#pragma once
// Large old files: every regular file of the home folder that is at least
// the scan's large-file size and has not been modified for more than the
// scan's number of days, outside hidden, dependency, sync, cache, Trash and
// package-like folders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "scan/driver.h"

namespace clarn {

// The path (as text) lies in a place the walk never reports from: it
// contains one of the skipped fragments once "\" became "/" and one "/"
// was appended.
bool is_skipped_large_path(std::string_view path);

// Some component of the path other than its last is package-like (an
// application bundle, a media library, a virtual machine image, ...).
bool is_inside_package(std::string_view path);

// A name whose extension (after its last ".", not a leading one), in lower
// case, marks a package-like folder.
bool is_package_name(std::string_view name);

// `path` holds the file's real bytes; the title is its name as text.
Finding large_file_finding(const std::string& path, uint64_t allocated, std::optional<double> modified);

// The walk split over sub-trees on the data-parallel pool. The findings and
// their order are those of scan_large_sequential.
std::vector<Finding> scan_large(const ScanContext& ctx);

// The walk on the calling thread alone: depth first from the home folder,
// each folder's files in listing order before its sub-folders, the
// sub-folder listed last walked first.
std::vector<Finding> scan_large_sequential(const ScanContext& ctx);

}  // namespace clarn
