/*
 * Rewrites and embeds the Exif data the photo encoder keeps. The orientation entry of a
 * TIFF-structured block is changed in place, and a block is wrapped as an APP1 segment right after
 * a JPEG's start-of-image marker.
 */
#include "compress/exif.h"

#include <cstdint>

namespace clarn {

namespace {

constexpr uint16_t kOrientationTag = 274;
// An APP1 segment's length field counts itself (2 bytes) and the "Exif\0\0"
// mark (6 bytes) besides the block, and must fit in 16 bits.
constexpr size_t kLargestBlock = 65535 - 8;

// Reads two bytes from `at` in the block's byte order; callers keep `at + 1` inside the string.
uint32_t read_u16(const std::string& b, size_t at, bool little) {
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return little ? byte(0) | byte(1) << 8 : byte(0) << 8 | byte(1);
}

uint32_t read_u32(const std::string& b, size_t at, bool little) {
  return little ? read_u16(b, at, true) | read_u16(b, at + 2, true) << 16
                : read_u16(b, at, false) << 16 | read_u16(b, at + 2, false);
}

}  // namespace

void reset_exif_orientation(std::string& block) {
  if (block.size() < 8) return;
  const bool little = block.compare(0, 2, "II") == 0;
  if (!little && block.compare(0, 2, "MM") != 0) return;
  const uint64_t ifd = read_u32(block, 4, little);
  if (ifd + 2 > block.size()) return;
  const uint32_t count = read_u16(block, static_cast<size_t>(ifd), little);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each, after the 2-byte count: with the directory at offset 8, entry 1
    // starts at 8 + 2 + 12 = 22.
    const uint64_t entry = ifd + 2 + uint64_t{12} * i;
    // Tag, type, count and the first two bytes of the value must be there.
    if (entry + 10 > block.size()) continue;
    if (read_u16(block, static_cast<size_t>(entry), little) != kOrientationTag) continue;
    // The value starts 8 bytes into the entry; 1 as a 16-bit value is 01 00 in "II" order and 00
    // 01 in "MM" order.
    block[static_cast<size_t>(entry) + 8] = little ? 1 : 0;
    block[static_cast<size_t>(entry) + 9] = little ? 0 : 1;
    return;
  }
}

std::string insert_exif_segment(std::string_view jpeg, std::string_view block) {
  if (jpeg.size() < 2 || block.size() > kLargestBlock || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
      static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return std::string(jpeg);
  // The length counts the block, the 6-byte mark and its own 2 bytes: a 1000-byte block gives
  // 1008, written high byte first as 03 F0.
  const size_t length = block.size() + 8;
  std::string out;
  out.reserve(jpeg.size() + block.size() + 10);
  out.append("\xFF\xD8\xFF\xE1", 4);
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length & 0xFF));
  out.append("Exif\0\0", 6);
  out.append(block);
  out.append(jpeg.substr(2));
  return out;
}

}  // namespace clarn
