// The .trashinfo text and the mount table parser.
#include <gtest/gtest.h>

#include "test_support.h"
#include "trash/info_file.h"
#include "trash/syscalls.h"

namespace clarn {
namespace {

// Each case is checked both ways: encoding must give the escaped form and decoding must restore
// the bytes. Letters, digits, "/", ".", "~", "-" and "_" pass through unchanged, while space, "%",
// "#", "?", "&" and "=" become upper-case hex escapes.
TEST(TrashInfoText, PercentEncodingRoundTrips) {
  struct Case {
    std::string bytes, encoded;
  } cases[] = {
      {"/home/u/a b.txt", "/home/u/a%20b.txt"},
      {"/home/u/100%.txt", "/home/u/100%25.txt"},
      {"/x/r\xC3\xA9sum\xC3\xA9", "/x/r%C3%A9sum%C3%A9"},
      {"/x/.hidden.tar.gz", "/x/.hidden.tar.gz"},
      {"/x/a#b?c&d=e", "/x/a%23b%3Fc%26d%3De"},
      {"rel/dir/~f-_", "rel/dir/~f-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode_path(c.bytes), c.encoded);
    EXPECT_EQ(percent_decode_path(c.encoded), c.bytes);
  }
  // Lower-case escapes decode too; broken escapes and NUL bytes do not.
  EXPECT_EQ(percent_decode_path("/a%2fb"), "/a/b");
  // These must all give nullopt: an escape cut short, a non-hex escape, an escape for byte zero,
  // and a lone percent sign.
  for (const char* bad : {"/a%2", "/a%zz", "/a%00b", "%"}) EXPECT_EQ(percent_decode_path(bad), std::nullopt) << bad;
}

TEST(TrashInfoText, DatesAreLocalTimeAndStrict) {
  // TZ is pinned to UTC and tzset is called so the local-time conversions below give fixed
  // results.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(format_deletion_date(1700000000), "2023-11-14T22:13:20");
  EXPECT_EQ(parse_deletion_date("2023-11-14T22:13:20"), 1700000000);
  // One second before the epoch is the one time that mktime's failure value
  // also names.
  EXPECT_EQ(parse_deletion_date("1969-12-31T23:59:59"), -1);
  // The next second down gives -2, so only the value -1 needs special handling to tell it apart
  // from mktime failing.
  EXPECT_EQ(parse_deletion_date("1969-12-31T23:59:58"), -2);
  // The February 31 case shows that dates mktime would quietly roll over are rejected, and the
  // trailing "Z" shows that no zone suffix is allowed.
  for (const char* bad : {"2023-11-14 22:13:20", "2023-11-14T22:13", "2023-02-31T00:00:00", "2023-13-01T00:00:00",
                          "yesterday", "", "2023-11-14T22:13:20Z"})
    EXPECT_EQ(parse_deletion_date(bad), std::nullopt) << bad;
  {
    // The expected strings run seven hours ahead of UTC and cross into the next day, and -1 still
    // round-trips under this zone.
    test::ScopedEnv tz2("TZ", "Asia/Ho_Chi_Minh");
    ::tzset();
    EXPECT_EQ(format_deletion_date(1700000000), "2023-11-15T05:13:20");
    EXPECT_EQ(parse_deletion_date("2023-11-15T05:13:20"), 1700000000);
    EXPECT_EQ(parse_deletion_date(format_deletion_date(-1)), -1);
  }
  ::tzset();
}

TEST(TrashInfoText, ParsesInfoFiles) {
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  // A missing, empty or undecodable Path fails the whole parse, while a missing or bad
  // DeletionDate only leaves the time as 0. CRLF endings, comment lines and keys under other
  // sections are all tolerated.
  struct Case {
    const char* text;
    std::optional<std::string> path;
    int64_t when;
  } cases[] = {
      {"[Trash Info]\nPath=/home/u/a%20b\nDeletionDate=2023-11-14T22:13:20\n", "/home/u/a b", 1700000000},
      {"[Trash Info]\r\nPath=/x\r\nDeletionDate=2023-11-14T22:13:20\r\n", "/x", 1700000000},
      {"# note\n[Trash Info]\nDeletionDate=garbage\nPath=rel/x\n", "rel/x", 0},
      {"[Trash Info]\nPath=/x\n", "/x", 0},
      {"[Other]\nPath=/x\n[Trash Info]\nPath=/y\n", "/y", 0},
      {"Path=/x\n", std::nullopt, 0},
      {"[Trash Info]\nDeletionDate=2023-11-14T22:13:20\n", std::nullopt, 0},
      {"[Trash Info]\nPath=/a%0\n", std::nullopt, 0},
      {"[Trash Info]\nPath=\n", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto info = parse_trash_info(c.text);
    ASSERT_EQ(info.has_value(), c.path.has_value()) << c.text;
    if (!info) continue;
    EXPECT_EQ(info->path, *c.path) << c.text;
    EXPECT_EQ(info->deletion_time, c.when) << c.text;
  }
  // A space and a literal "%" in the path check that formatting escapes them and parsing decodes
  // them back exactly.
  auto back = parse_trash_info(format_trash_info("/h/weird %name", 1700000000));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, "/h/weird %name");
  EXPECT_EQ(back->deletion_time, 1700000000);
  ::tzset();
}

}  // namespace
}  // namespace clarn
