#pragma once
// What the compression tests read back of the fixture home (its Trash, the
// journal of work files), records of files as the journal keeps them,
// another copy of the program holding the journal, and file systems that
// cannot make a file without a name or exchange two names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compress/work_files.h"
#include "compress/work_journal.h"
#include "test_support.h"

namespace clarn::test {

// The entries of the fixture Trash with the Path line of each info file.
inline std::map<std::string, std::string> trash_of(const TempHome& h) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  const fs::path trash = h / ".local/share/Trash";
  if (!fs::exists(trash / "files")) return entries;
  for (const auto& e : fs::directory_iterator(trash / "files")) {
    const std::string name = e.path().filename().string();
    const std::string info = read_file(trash / "info" / (name + ".trashinfo"));
    const size_t at = info.find("Path=");
    entries[name] = at == std::string::npos ? "" : info.substr(at + 5, info.find('\n', at) - at - 5);
  }
  return entries;
}

// The names of a folder's entries, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each entry of a folder with the text its content begins with: "mine"
// for a source, "theirs" for someone else's file, "" for a new file (the
// stand-in encoder writes no data).
inline std::map<std::string, std::string> heads_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> heads;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string head = read_file(e.path()).substr(0, 6);
    heads[e.path().filename().string()] = head.substr(0, head.find('\0'));
  }
  return heads;
}

// The files the journal of the fixture home records, by name.
inline std::vector<std::string> recorded_names() {
  const auto records = parse_work_journal(read_file(WorkJournal::of_user().file())).value_or(std::vector<WorkRecord>{});
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.name);
  return names;
}

// The record the journal keeps of `file` standing in its folder as it is.
inline WorkRecord record_of(WorkKind kind, const std::filesystem::path& file, const std::string& original = {}) {
  struct stat folder {};
  EXPECT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
  Fd folder_fd(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_TRUE(fd.ok()) << file;
  const CompressSys& sys = system_compress_sys();
  return WorkFolder{-1, file.parent_path().string(), folder.st_dev, folder.st_ino, &sys,
                    folder_mark_of(folder_fd.get(), sys)}
      .record(kind, file.filename().string(), fd.get(), original);
}

// Rewrites the user's work journal as a version that kept no mark of the
// folders wrote it: each folder told by its device and inode alone.
inline void unmark_journal() {
  const auto file = WorkJournal::of_user().file();
  auto records = parse_work_journal(read_file(file));
  ASSERT_TRUE(records);
  for (auto& r : *records) r.folder_mark = {};
  write_file(file, work_journal_text(*records));
}

// Another copy of the program that took the work journal's lock and was
// stopped (or froze) before it let go of it: a real process, held stopped
// until this goes away.
class StoppedJournalHolder {
 public:
  explicit StoppedJournalHolder(const std::string& probe) : process_({probe, "journal-hold"}) {
    const std::string stat = "/proc/" + std::to_string(process_.pid()) + "/stat";
    stopped_ = wait_until([&] {
      std::error_code ec;
      if (!std::filesystem::exists(stat, ec)) return false;
      const std::string text = read_file(stat);
      const size_t end = text.rfind(')');
      return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
    });
  }
  // Whether it holds the lock, stopped.
  bool stopped() const { return stopped_; }

 private:
  BackgroundProcess process_;
  bool stopped_ = false;
};

// The calls of a file system that cannot make a file without a name: the
// new file is made under a hidden name of ours and recorded.
inline CompressSys without_unnamed_files(CompressSys sys = system_compress_sys()) {
  auto real = sys.openat;
  sys.openat = [real](int d, const char* p, int f, mode_t m) {
    if ((f & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return real(d, p, f, m);
  };
  return sys;
}

// The calls of a file system that can neither exchange two names nor make
// a file without a name: a new file that takes its source's own name
// cannot change places with it in one step.
inline CompressSys without_exchange(CompressSys sys = system_compress_sys()) {
  sys = without_unnamed_files(std::move(sys));
  auto real = sys.renameat2;
  sys.renameat2 = [real](int od, const char* op, int nd, const char* np, unsigned flags) {
    if (flags & RENAME_EXCHANGE) {
      errno = EINVAL;
      return -1;
    }
    return real(od, op, nd, np, flags);
  };
  return sys;
}

}  // namespace clarn::test
