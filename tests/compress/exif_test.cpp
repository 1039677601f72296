// The Exif block's orientation reset and its APP1 segment, byte by byte.
#include "compress/exif.h"

#include <gtest/gtest.h>

#include "media_fixture.h"

namespace clarn {
namespace {

using namespace clarn::test;

// Bytes 8 and 9 of IFD0's entry `index`: the first two of its value field.
std::string value_bytes(const std::string& block, size_t index) { return block.substr(8 + 2 + 12 * index + 8, 2); }

// An IFD0 entry is 12 bytes after the 8-byte header and the 2-byte count, and its value field
// starts 8 bytes in, so entry 1's value begins at 8 + 2 + 12 + 8 = 30. The value 1 is written in
// the block's own byte order.
TEST(ResetExifOrientation, SetsTheFirstOrientationEntryToOneInTheBlocksByteOrder) {
  struct Case {
    const char* name;
    bool little;
    std::vector<ExifEntry> entries;
    size_t orientation_index;
    std::string want;
  };
  const ExifEntry width{256, 4, 1, 6000};
  const std::vector<Case> cases = {
      {"little-endian", true, {orientation_entry(6)}, 0, std::string("\x01\x00", 2)},
      {"big-endian", false, {orientation_entry(6)}, 0, std::string("\x00\x01", 2)},
      {"after another entry", true, {width, orientation_entry(8)}, 1, std::string("\x01\x00", 2)},
      // Type and count are not looked at: a LONG Orientation is reset too.
      {"type not examined", false, {{274, 4, 1, 3}}, 0, std::string("\x00\x01", 2)},
  };
  for (const auto& c : cases) {
    std::string block = exif_block(c.little, c.entries);
    const std::string before = block;
    reset_exif_orientation(block);
    EXPECT_EQ(value_bytes(block, c.orientation_index), c.want) << c.name;
    // Nothing else moves.
    std::string expected = before;
    // The expected block is the original with just those two bytes swapped in.
    expected.replace(8 + 2 + 12 * c.orientation_index + 8, 2, c.want);
    EXPECT_EQ(block, expected) << c.name;
  }
}

// The second Orientation entry keeps its value 3.
TEST(ResetExifOrientation, OnlyTheFirstOrientationEntryChanges) {
  std::string block = exif_block(true, {orientation_entry(6), orientation_entry(3)});
  reset_exif_orientation(block);
  EXPECT_EQ(value_bytes(block, 0), std::string("\x01\x00", 2));
  EXPECT_EQ(value_bytes(block, 1), std::string("\x03\x00", 2));
}

TEST(ResetExifOrientation, LeavesBlocksItCannotReadAsTheyAre) {
  std::string truncated_entry = exif_block(true, {{256, 4, 1, 1}, orientation_entry(6)});
  // Cut inside the second entry's value field: its first 10 bytes are not all there.
  truncated_entry.resize(8 + 2 + 12 + 9);
  std::string offset_past_end = exif_block(true, {orientation_entry(6)});
  // The low byte of the little-endian directory offset becomes 0xF0, so the offset is at least
  // 240.
  offset_past_end[4] = static_cast<char>(0xF0);
  std::string count_past_end = exif_block(false, {{256, 4, 1, 1}});
  count_past_end[8] = 0x7F;  // claims 32,512 entries

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"shorter than 8 bytes", std::string("II*\0\x08\0\0", 7)},
      {"no byte-order mark", "XX" + exif_block(true, {orientation_entry(6)}).substr(2)},
      {"with the Exif mark still in front", std::string("Exif\0\0", 6) + exif_block(true, {orientation_entry(6)})},
      {"no orientation entry", exif_block(true, {{256, 4, 1, 6000}, {257, 4, 1, 4000}})},
      {"entry cut short", truncated_entry},
      {"directory offset past the end", offset_past_end},
      {"entry count past the end", count_past_end},
  };
  // Each unreadable block comes back byte for byte as it went in.
  for (const auto& [name, original] : cases) {
    std::string block = original;
    reset_exif_orientation(block);
    EXPECT_EQ(block, original) << name;
  }
}

// The segment is FF D8, then FF E1, a big-endian length, the six-byte Exif mark and the block,
// followed by the rest of the JPEG after its first two bytes.
TEST(InsertExifSegment, PutsAnApp1SegmentRightAfterTheStartOfImage) {
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
                           std::string("\xFF\xD9", 2);
  const std::string block = exif_block(false, {orientation_entry(1)});
  const std::string out = insert_exif_segment(jpeg, block);
  // The length counts its own two bytes and the six-byte mark as well as the block.
  const size_t length = block.size() + 8;
  const std::string expected = std::string("\xFF\xD8\xFF\xE1", 4) + char(length >> 8) + char(length & 0xFF) +
                               std::string("Exif\0\0", 6) + block + jpeg.substr(2);
  EXPECT_EQ(out, expected);
}

TEST(InsertExifSegment, TheLargestBlockFitsAndOneByteMoreDoesNot) {
  const std::string jpeg = std::string("\xFF\xD8\xFF\xD9", 4);
  const std::string largest(65527, 'x');
  const std::string out = insert_exif_segment(jpeg, largest);
  // 65527 + 8 = 65535, the largest two-byte length, which is why the length bytes are FF FF; the
  // output grows by the 10 bytes of marker, length and mark.
  ASSERT_EQ(out.size(), jpeg.size() + 65527 + 10);
  EXPECT_EQ(out.substr(4, 2), std::string("\xFF\xFF", 2));
  // A block one byte larger would need a length of 65536, so the JPEG is returned unchanged.
  EXPECT_EQ(insert_exif_segment(jpeg, std::string(65528, 'x')), jpeg);
}

TEST(InsertExifSegment, LeavesAnythingButAJpegUnchanged) {
  const std::string block = exif_block(true, {orientation_entry(1)});
  // Only data that begins with FF D8 counts as a JPEG: empty data, a lone FF, a PNG signature and
  // D8 FF D9 are all left as they are.
  for (const std::string& not_jpeg : {std::string(), std::string("\xFF", 1), std::string("\x89PNG\r\n\x1a\n", 8),
                                      std::string("\xD8\xFF\xD9", 3)})
    EXPECT_EQ(insert_exif_segment(not_jpeg, block), not_jpeg);
}

}  // namespace
}  // namespace clarn
