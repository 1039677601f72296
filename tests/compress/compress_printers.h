#pragma once
// Readable failure messages for the compression records.
#include <ostream>

#include "compress/encode_outcome.h"

namespace clarn {

inline void PrintTo(const EncodeOutcome& o, std::ostream* os) {
  static const char* const kinds[] = {"done", "skipped", "cancelled", "failed"};
  *os << kinds[static_cast<int>(o.kind)];
  if (!o.reason.empty()) *os << " \"" << o.reason << "\"";
  if (o.size) *os << " " << o.size->first << "x" << o.size->second;
  if (o.frames) *os << " " << *o.frames << " frames";
}

}  // namespace clarn
