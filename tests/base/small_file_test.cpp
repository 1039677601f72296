// The small-file reader: regular files whole, and everything that is not a
// small regular file refused at once, without blocking or reading on.
#include "base/small_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

int error_of(const SmallFileRead& r) { return std::holds_alternative<int>(r) ? std::get<int>(r) : 0; }

TEST(SmallFileTest, ReadsRegularFilesAndProcEntries) {
  TempDir dir;
  const auto p = write_file(dir / "a.conf", std::string("x=1\n\0y", 6));
  auto r = read_small_file(p);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), std::string("x=1\n\0y", 6));

  // /proc files report size 0 and still have text.
  auto meminfo = read_small_file("/proc/meminfo");
  ASSERT_TRUE(std::holds_alternative<std::string>(meminfo));
  EXPECT_NE(std::get<std::string>(meminfo).find("MemTotal:"), std::string::npos);

  EXPECT_EQ(read_small_file_or_empty(dir / "missing"), "");
}

TEST(SmallFileTest, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  write_file(dir / "big", std::string(2000, 'x'));
  write_file(dir / "target", "t");
  fs::create_symlink(dir / "target", dir / "link");

  struct Case {
    const char* name;
    SmallFileOptions options;
    int expected;
  } cases[] = {
      {"fifo", {}, EINVAL},        // a FIFO with no writer: no hang
      {"zero", {}, EINVAL},        // a character device: no flood
      {"folder", {}, EINVAL},
      {"missing", {}, ENOENT},
      {"big", {.cap = 1000}, EFBIG},
      {"link", {.cap = 1000, .no_follow = true}, ELOOP},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(read_small_file(dir / c.name, c.options)), c.expected);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(error_of(read_small_file(dir / "big", {.cap = 2000})), 0);
  EXPECT_EQ(error_of(read_small_file(dir / "link")), 0);
}

TEST(SmallFileTest, ReadsRelativeToAnOpenFolder) {
  TempDir dir;
  write_file(dir / "sub/x.desktop", "[Desktop Entry]\n");
  const int fd = open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto r = read_small_file_at(fd, "x.desktop");
  close(fd);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "[Desktop Entry]\n");
}

TEST(SmallFileTest, LeavesNoDescriptorBehind) {
  TempDir dir;
  const auto p = write_file(dir / "f", "abc");
  const int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(before);
  for (int i = 0; i < 50; ++i) {
    (void)read_small_file(p);
    (void)read_small_file(dir / "big-missing");
    (void)read_small_file(dir.path());
  }
  const int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(after);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace clarn
