#pragma once
// Filling a real volume as its user would, for the tests of the Trash on a
// full disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/system_calls.h"
#include "trash/slots.h"

namespace clarn::test {

namespace fs = std::filesystem;

// Fills the volume holding `dir` as its user would, until nothing more can
// be made there: files until no block is left, then empty files until no
// inode (or no room in the folder) is left, then folders of names as short
// as any, which take the last blocks that a file could not (a file's name
// may no longer fit where a short one still does, and a large write may
// ask for a whole page's blocks at once). A file system may also hold room
// back for data not yet written out and give it back once it is (ext4's
// delayed allocation, more so on a busy machine), so each round writes
// everything out and the next takes what came back. True when not even a
// folder of a one-letter name can be made there.
inline bool fill(const fs::path& dir) {
  const std::string chunk(1 << 16, 'x');
  int n = 0, folders = 0;
  for (int round = 0; round < 100; ++round) {
    bool made = false;
    for (;; ++n) {
      Fd file(::open((dir / ("filler-" + std::to_string(n))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!file.ok()) break;
      bool wrote = false;
      while (::write(file.get(), chunk.data(), chunk.size()) > 0) wrote = true;
      made = made || wrote;
      if (!wrote) break;
    }
    for (;; ++n) {
      Fd file(::open((dir / ("empty-" + std::to_string(n))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!file.ok()) break;
      made = true;
    }
    for (; ::mkdir((dir / ("_" + std::to_string(folders))).c_str(), 0700) == 0; ++folders) made = true;
    Fd volume(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (volume.ok()) ::syncfs(volume.get());
    if (!made) break;
  }
  const fs::path probe = dir / "p";
  return ::mkdir(probe.c_str(), 0700) != 0 && is_disk_full(errno);
}

// Removes what fill() wrote.
inline void unfill(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with("filler-") || name.starts_with("empty-") || name.starts_with("_")) fs::remove(e.path());
  }
}

inline uint64_t free_blocks(const fs::path& dir) {
  struct statvfs vfs {};
  return ::statvfs(dir.c_str(), &vfs) == 0 ? vfs.f_bfree : 0;
}

// The blocks of the volume holding `dir` that a user who is not root can
// still get.
inline uint64_t blocks_for_users(const fs::path& dir) {
  struct statvfs vfs {};
  return ::statvfs(dir.c_str(), &vfs) == 0 ? vfs.f_bavail : 0;
}

}  // namespace clarn::test
