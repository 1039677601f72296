// The helpers around system calls: the folder listing and its descriptor,
// the real path of a path text, and the errno texts.
#include "base/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

size_t open_descriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

std::vector<std::string> names_of(FolderStream& listing) {
  std::vector<std::string> names;
  while (const dirent* entry = listing.next()) names.emplace_back(entry->d_name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderStream, ListsEveryEntryButTheDotsAndEndsWithoutError) {
  TempDir dir;
  write_file(dir / "a", "");
  write_file(dir / ".hidden", "");
  fs::create_directory(dir / "sub");
  FolderStream listing(Fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{".hidden", "a", "sub"}));
  EXPECT_EQ(listing.error(), 0);
  EXPECT_EQ(listing.next(), nullptr);
}

TEST(FolderStream, AFailedOpenOrListingKeepsItsErrnoAndNoDescriptor) {
  TempDir dir;
  const fs::path file = write_file(dir / "file", "x");
  const size_t before = open_descriptors();
  {
    FolderStream missing(Fd(::open((dir / "missing").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.next(), nullptr);
    EXPECT_EQ(missing.fd(), -1);
    // A descriptor that is no folder cannot be listed: it is closed all the same.
    FolderStream not_folder(Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)));
    EXPECT_FALSE(not_folder.ok());
    EXPECT_EQ(not_folder.error(), ENOTDIR);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(FolderStream, ACopyLeavesTheCallersDescriptorOpen) {
  TempDir dir;
  write_file(dir / "a", "");
  const Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.ok());
  const size_t before = open_descriptors();
  {
    FolderStream listing = FolderStream::copy_of(folder.get());
    ASSERT_TRUE(listing.ok());
    EXPECT_NE(listing.fd(), folder.get());
    EXPECT_EQ(names_of(listing), std::vector<std::string>{"a"});
  }
  // Copies share their position with the descriptor: a second listing
  // through it still starts at the folder's first entry.
  {
    FolderStream again = FolderStream::copy_of(folder.get());
    EXPECT_EQ(names_of(again), std::vector<std::string>{"a"});
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(::fcntl(folder.get(), F_GETFD), FD_CLOEXEC);
  EXPECT_FALSE(FolderStream::copy_of(-1).ok());
}

TEST(RealPath, ResolvesLinksAndDotsAndGivesTheErrnoOfAFailure) {
  TempDir dir;
  fs::create_directories(dir / "real/inner");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const auto real_dir = std::get<std::string>(real_path(dir.path().native()));
  EXPECT_EQ(std::get<std::string>(real_path((dir / "link/inner/..").native())), real_dir + "/real");
  EXPECT_EQ(std::get<int>(real_path((dir / "missing").native())), ENOENT);
  write_file(dir / "file", "");
  EXPECT_EQ(std::get<int>(real_path((dir / "file/below").native())), ENOTDIR);
}

TEST(RealPath, ATextWithANulByteNamesNoFile) {
  TempDir dir;
  fs::create_directory(dir / "a");
  // Cut at the NUL byte, the text would name the folder "a".
  const std::string text = (dir / "a").native() + std::string("\0/b", 3);
  EXPECT_EQ(std::get<int>(real_path(text)), EINVAL);
}

TEST(ErrorText, TheSystemTextAloneAndWithItsNumber) {
  EXPECT_EQ(system_error_text(EACCES), "Permission denied");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Fd, ClosingNowReportsTheOutcomeAndLeavesNothingHeld) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  EXPECT_TRUE(write_end.close());
  EXPECT_FALSE(write_end.ok());
  // Nothing is held any more: a second close has nothing to close.
  EXPECT_FALSE(write_end.close());
  char byte;
  EXPECT_EQ(::read(read_end.get(), &byte, 1), 0) << "the write end is still open";
  Fd moved(std::move(read_end));
  EXPECT_FALSE(read_end.ok());
  EXPECT_TRUE(moved.ok());
}

}  // namespace
}  // namespace clarn
