#pragma once
// Changes one system call of the Trash for one name, the rest untouched:
// makes it fail, or runs a small action just before the real call, so that a
// test can change the files between a check and the action it protects.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/system_calls.h"
#include "trash/syscalls.h"

namespace clarn::test {

// The last name of a path given to a call (the entry acted on), whether
// the call names it alone or by a path below its descriptor's folder.
inline std::string_view last_name(const char* path) {
  const std::string_view p(path);
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The folder holding the entry that a call names as `path` from the folder
// open as `dirfd`.
inline std::filesystem::path folder_holding(int dirfd, const char* path) {
  return std::filesystem::path(fd_path(dirfd)) / std::filesystem::path(path).parent_path();
}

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

// fstatat of an entry called `name` fails with `err`.
inline void fail_fstatat_of(TrashSys& sys, std::string name, int err) {
  auto real = sys.fstatat;
  sys.fstatat = [real, name = std::move(name), err](int d, const char* p, struct stat* st, int f) {
    if (std::string_view(p) == name) {
      errno = err;
      return -1;
    }
    return real(d, p, st, f);
  };
}

// Runs `action` once, just before the first openat of an entry called `name`.
inline void before_openat_of(TrashSys& sys, std::string name, std::function<void()> action) {
  auto real = sys.openat;
  auto pending = std::make_shared<bool>(true);
  sys.openat = [real, name = std::move(name), action = std::move(action), pending](int d, const char* p, int f,
                                                                                  mode_t m) {
    if (*pending && std::string_view(p) == name) {
      *pending = false;
      action();
    }
    return real(d, p, f, m);
  };
}

// Runs `action` once, just before the first rename that moves an entry
// called `name` out of its folder (whatever folder that is).
inline void before_rename_of(TrashSys& sys, std::string name, std::function<void()> action) {
  auto real = sys.renameat2;
  auto pending = std::make_shared<bool>(true);
  sys.renameat2 = [real, name = std::move(name), action = std::move(action), pending](
                      int od, const char* op, int nd, const char* np, unsigned flags) {
    if (*pending && std::string_view(op) == name) {
      *pending = false;
      action();
    }
    return real(od, op, nd, np, flags);
  };
}

// Runs `action` once, just before the first call that takes an entry
// called `name` out of its folder: its removal or its rename, whichever
// comes first.
inline void before_removal_of(TrashSys& sys, std::string name, std::function<void()> action) {
  auto pending = std::make_shared<bool>(true);
  auto once = [pending, name = std::move(name), action = std::move(action)](const char* path) {
    if (*pending && std::string_view(path) == name) {
      *pending = false;
      action();
    }
  };
  sys.unlinkat = [real = sys.unlinkat, once](int d, const char* p, int f) {
    once(p);
    return real(d, p, f);
  };
  sys.renameat2 = [real = sys.renameat2, once](int od, const char* op, int nd, const char* np, unsigned flags) {
    once(op);
    return real(od, op, nd, np, flags);
  };
}

// Runs `action` with the target of the first rename into the folder at
// `folder` (the folder descriptor and the name it is about to take), just
// before that rename.
inline void before_rename_into(TrashSys& sys, std::string folder, std::function<void(int dirfd, const char* name)> action) {
  auto real = sys.renameat2;
  auto pending = std::make_shared<bool>(true);
  sys.renameat2 = [real, folder = std::move(folder), action = std::move(action), pending](
                      int od, const char* op, int nd, const char* np, unsigned flags) {
    if (*pending && fd_path(nd) == folder) {
      *pending = false;
      action(nd, np);
    }
    return real(od, op, nd, np, flags);
  };
}

// Runs `action` with the target of the first rename (the folder descriptor
// and the name it is about to take), just before that rename; counts every
// rename in `calls` when given.
inline void before_first_rename(TrashSys& sys, std::function<void(int dirfd, const char* name)> action,
                                std::shared_ptr<int> calls = nullptr) {
  auto real = sys.renameat2;
  auto pending = std::make_shared<bool>(true);
  sys.renameat2 = [real, action = std::move(action), pending, calls](int od, const char* op, int nd, const char* np,
                                                                      unsigned flags) {
    if (calls) ++*calls;
    if (*pending) {
      *pending = false;
      if (action) action(nd, np);
    }
    return real(od, op, nd, np, flags);
  };
}

}  // namespace clarn::test
