#pragma once
// Stands in for one compression candidate until the compression feature
// lands; that feature replaces this header with its real record. A candidate
// is named by its file path.
#include <string>

namespace clarn {

struct MediaCandidate {
  std::string path;
};

}  // namespace clarn
