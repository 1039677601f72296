#pragma once
// Makes one system call of the Trash fail for one name, the rest untouched.
#include <cerrno>
#include <string>
#include <string_view>

#include "trash/sys.h"

namespace clarn::test {

// openat of an entry called `name` fails with `err`.
inline void fail_openat_of(TrashSys& sys, std::string name, int err) {
  auto real = sys.openat;
  sys.openat = [real, name = std::move(name), err](int d, const char* p, int f, mode_t m) {
    if (std::string_view(p) == name) {
      errno = err;
      return -1;
    }
    return real(d, p, f, m);
  };
}

}  // namespace clarn::test
