/*
 * Checks the mount-table reader against hand-written lines laid out like /proc/self/mountinfo,
 * then checks its octal-escape decoder, then checks it against the running process's own table.
 * The parser keeps the mount id, the major:minor device field, the decoded mount point and the
 * type after the "-" separator, and drops any line it cannot use.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "disk/mount_table.h"

using namespace clarn;

// Five of the ten lines survive. The parser drops a line with too few fields, an empty line, a
// relative mount point, a line with no "-" separator and a non-numeric id, but the last line
// counts even without a closing newline. The device is the major:minor field, not the source such
// as /dev/vda.
TEST(MountTable, ParsesEntriesAndSkipsMalformedLines) {
  const std::string text =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "30 22 0:26 / /media/usb\\040stick rw,nosuid shared:9 master:2 - vfat /dev/sdb1 rw\n"
      "31 22 0:5 / /proc rw - proc proc rw\n"
      "41 40 0:50 / /media/My\\040Disk\\134x\\011tab rw - fuse.sshfs\\040x host: rw\n"
      "broken line\n"
      "\n"
      "42 22 0:51 / relative rw - tmpfs none rw\n"
      "43 22 0:52 / /no-separator rw shared:1 tmpfs none rw\n"
      "x 22 0:53 / /bad-id rw - tmpfs none rw\n"
      "44 22 0:54 / /last rw - tmpfs none rw";
  struct Expected {
    const char* mount_point;
    const char* fs_type;
    const char* device;
    uint64_t id;
  };
  const Expected expected[] = {
      {"/", "ext4", "254:0", 22},
      {"/media/usb stick", "vfat", "0:26", 30},
      {"/proc", "proc", "0:5", 31},
      {"/media/My Disk\\x\ttab", "fuse.sshfs x", "0:50", 41},
      {"/last", "tmpfs", "0:54", 44},
  };
  const auto entries = parse_mount_table(text);
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].mount_point);
    EXPECT_EQ(entries[i].mount_point, expected[i].mount_point);
    EXPECT_EQ(entries[i].fs_type, expected[i].fs_type);
    EXPECT_EQ(entries[i].device, expected[i].device);
    EXPECT_EQ(entries[i].mount_id, expected[i].id);
  }
  EXPECT_TRUE(parse_mount_table("").empty());
}

// An escape decodes only as a backslash and three octal digits naming one byte. \777 would exceed
// 255, so it stays as written, as do escapes cut short by the end or by a non-digit.
TEST(MountTable, DecodesOnlyWholeByteEscapes) {
  const struct {
    const char* field;
    const char* decoded;
  } cases[] = {
      {"a\\040b", "a b"},
      {"\\134", "\\"},
      {"\\012end", "\nend"},
      {"\\777", "\\777"},  // no byte: kept as written
      {"\\04", "\\04"},    // cut short at the end
      {"\\04x", "\\04x"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_mount_field(c.field), c.decoded) << c.field;
}

// The root need not be listed: inside a chroot it is no mount point of its
// own. /proc is there wherever the program can run at all.
TEST(MountTable, ReadsThisProcesssTable) {
  const auto entries = read_mount_table();
  ASSERT_FALSE(entries.empty());
  for (const MountEntry& e : entries) {
    EXPECT_EQ(e.mount_point.front(), '/') << e.mount_point;
    EXPECT_FALSE(e.fs_type.empty()) << e.mount_point;
    EXPECT_NE(e.device.find(':'), std::string::npos) << e.mount_point;
  }
  const auto proc = std::find_if(entries.begin(), entries.end(), [](const MountEntry& e) { return e.mount_point == "/proc"; });
  ASSERT_NE(proc, entries.end());
  EXPECT_EQ(proc->fs_type, "proc");
}
