/*
 * Builds a fake process folder under the temporary root from a FakePid. stat_line lays out the
 * one-line stat record, and write_pid writes it alongside the status, cmdline and exe entries, so
 * calling write_pid again on the same pid rewrites all four.
 */
#include "fake_proc.h"

namespace clarn::test {

std::string FakeProc::stat_line(const FakePid& p) {
  // Fields 1 to 52 of the kernel's stat line; the ones the readers use are
  // filled from `p`, the rest hold plausible numbers.
  std::string line = std::to_string(p.pid) + " (" + p.comm + ") " + p.state + " " + std::to_string(p.ppid) + " " +
                     std::to_string(p.pid) + " " + std::to_string(p.pid) + " 0 -1 4194304 100 0 0 0 " +
                     std::to_string(p.utime) + " " +
                     std::to_string(p.stime) + " 0 0 20 0 " + std::to_string(p.threads) + " 0 " +
                     std::to_string(p.start_ticks) + " 10000000 " + std::to_string(p.rss_kib / 4);
  // Field 24 above is the resident size in 4 KiB pages, written as rss_kib / 4, so 4096 KiB
  // becomes 1024; fields 25 to 52 are zero.
  for (int field = 25; field <= 52; ++field) line += " 0";
  return line + "\n";
}

void FakeProc::write_pid(const FakePid& p) {
  const fs::path folder = root() / std::to_string(p.pid);
  fs::create_directories(folder);
  write_file(folder / "stat", stat_line(p));
  std::string status = "Name:\t" + p.comm + "\nUmask:\t0022\nState:\t" + std::string(1, p.state) +
                       " (sleeping)\nTgid:\t" + std::to_string(p.tgid.value_or(p.pid)) + "\nNgid:\t0\nPid:\t" +
                       std::to_string(p.pid) + "\nPPid:\t" + std::to_string(p.ppid) + "\n";
  // Uid and Gid lines appear only when uid is set, each repeating the id four times; VmRSS appears
  // only for a positive size.
  if (p.uid) {
    const std::string u = std::to_string(*p.uid);
    status += "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\nGid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\n";
  }
  if (p.rss_kib > 0) status += "VmRSS:\t" + std::to_string(p.rss_kib) + " kB\n";
  status += "Threads:\t" + std::to_string(p.threads) + "\n";
  write_file(folder / "status", status);
  std::string cmdline;
  // Each argument ends with a NUL, so {"sh", "-c"} gives "sh\0-c\0", and no arguments give an
  // empty file.
  for (const auto& a : p.args) cmdline += a + std::string(1, '\0');
  write_file(folder / "cmdline", cmdline);
  std::error_code ec;
  // The old link is removed first because create_symlink fails on an existing name; the error_code
  // form keeps a missing link from throwing.
  fs::remove(folder / "exe", ec);
  if (p.exe) fs::create_symlink(*p.exe, folder / "exe");
}

void FakeProc::remove_pid(uint32_t pid) { fs::remove_all(root() / std::to_string(pid)); }

void FakeProc::write(const std::string& name, const std::string& content) { write_file(root() / name, content); }

}  // namespace clarn::test
