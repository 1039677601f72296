#pragma once
// The kernel's mount table (/proc/self/mountinfo), read and decoded in one
// place for every part of the program that asks what is mounted where.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

// One mounted file system as the mount table lists it. The mount point and
// file system type lead so that a test can write `{"/mnt/usb", "vfat"}`.
struct MountEntry {
  std::string mount_point;  // absolute, escapes decoded
  std::string fs_type{};    // "ext4", "vfat", "tmpfs", ...
  std::string device{};     // "major:minor"
  uint64_t mount_id = 0;
};

// A field of the table with the kernel's escapes undone: space, tab, newline
// and backslash are written as \ooo (\040, \011, \012, \134).
std::string decode_mount_field(std::string_view field);

// The entries of mountinfo text, in order. A line that is malformed (too
// few fields, no "-" separator, a mount id that is no number) or whose
// mount point is not absolute is skipped.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The running process's mount table; empty when it cannot be read.
std::vector<MountEntry> read_mount_table();

}  // namespace clarn
