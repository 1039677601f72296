#pragma once
// A fake /proc tree for the readers that take a /proc folder: process
// folders with their stat, status, cmdline and exe entries, and the
// machine-wide files, all written as the kernel writes them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace clarn::test {

struct FakePid {
  uint32_t pid = 0;
  std::string comm;
  char state = 'S';
  uint64_t utime = 0;  // clock ticks
  uint64_t stime = 0;
  int64_t threads = 1;
  uint64_t start_ticks = 0;
  std::optional<uint32_t> uid = 1000;
  uint64_t rss_kib = 0;
  std::vector<std::string> args{};    // written NUL-terminated
  std::optional<std::string> exe{};   // target of the exe link
  std::optional<uint32_t> tgid{};     // the status Tgid; the pid when absent
  uint32_t ppid = 1;                  // the parent's process id
};

class FakeProc {
 public:
  const fs::path& root() const { return dir_.path(); }
  // Writes (or rewrites) the process's folder.
  void write_pid(const FakePid& p);
  // The process ends: its folder goes.
  void remove_pid(uint32_t pid);
  // A machine-wide file, e.g. "meminfo" or "stat".
  void write(const std::string& name, const std::string& content);

  // The stat line of a process, as /proc/<pid>/stat holds it.
  static std::string stat_line(const FakePid& p);

 private:
  TempDir dir_;
};

}  // namespace clarn::test
