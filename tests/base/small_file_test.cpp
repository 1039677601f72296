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
#include <future>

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
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  write_file(dir / "big", std::string(2000, 'x'));
  write_file(dir / "target", "t");
  fs::create_symlink(dir / "target", dir / "link");

  struct Case {
    fs::path path;
    SmallFileOptions options;
    int expected;
  } cases[] = {
      {dir / "zero", {}, EINVAL},  // a character device: no flood
      {dir / "folder", {}, EINVAL},
      {dir / "missing", {}, ENOENT},
      {dir / "big", {.cap = 1000}, EFBIG},
      {dir / "link", {.cap = 1000, .no_follow = true}, ELOOP},
      // A /proc file says size 0 and yields its text on read: the cap holds
      // on what is read.
      {"/proc/self/status", {.cap = 64}, EFBIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(read_small_file(c.path, c.options)), c.expected);
  }
  EXPECT_EQ(error_of(read_small_file(dir / "big", {.cap = 2000})), 0);
  EXPECT_EQ(error_of(read_small_file(dir / "link")), 0);
  EXPECT_EQ(error_of(read_small_file("/proc/self/status", {.cap = 1 << 20})), 0);
}

// A FIFO with no writer: opening it for reading would wait for one. The read
// runs on a thread with a deadline, so a read that waits fails this test by
// itself instead of hanging it; the FIFO is then opened for writing, which
// lets the waiting read go on and end.
TEST(SmallFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return read_small_file(fifo); });
  if (read.wait_for(test::kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited for a writer";
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    read.wait();
    if (writer >= 0) close(writer);
  }
  EXPECT_EQ(error_of(read.get()), EINVAL);
}

// A caller that examined the file it opened hands that examination over:
// the file is judged by it, never examined again, and still never read
// past the cap. A device taken for what it is is not read at all.
TEST(SmallFileTest, AnOpenFileIsJudgedByItsCallersExamination) {
  TempDir dir;
  const auto p = write_file(dir / "big", std::string(2000, 'x'));
  struct Case {
    fs::path path;
    ExaminedFile examined;
    std::size_t cap;
    int expected;
  } cases[] = {
      {"/dev/zero", {false, 0}, 1 << 20, EINVAL},
      {p, {true, 2000}, 1000, EFBIG},
      // A file that grew after it was examined: the cap holds on what is read.
      {p, {true, 10}, 1000, EFBIG},
      {p, {true, 2000}, 2000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error_of(read_small_file_from(fd, c.cap, c.examined)), c.expected);
    close(fd);
  }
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
