// Photo headers and re-encoding with the real codecs, on photos the tests
// encode themselves.
#include "compress/photo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "compress/exif.h"
#include "compress/vips_session.h"
#include "compress_printers.h"
#include "media_fixture.h"
#include "test_support.h"
#include "trash/syscalls.h"

namespace clarn {
namespace {

using namespace clarn::test;

// Libjpeg's standard luminance and chrominance tables (ITU-T T.81 Annex
// K), in zig-zag order as a DQT segment stores them.
const int kLuminance[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                            26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                            56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                            95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
// Both tables are read only by QualityTablesOfEachLevel, which scales each entry by the level's
// factor to predict every byte of the two DQT tables the encoder writes.
const int kChrominance[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Unwraps a successful header read. On an error string it records a non-fatal failure naming the
// path and returns a value-initialised PhotoInfo, so the caller's comparison fails too but the
// test goes on.
PhotoInfo info_of(const fs::path& p) {
  auto r = read_image_info(p);
  if (auto* e = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << p << ": " << *e;
    return {};
  }
  return std::get<PhotoInfo>(r);
}

// The mirror of info_of: it returns the error text. A file that reads without error adds a failure
// and returns an empty string, which the callers' emptiness checks then flag as well.
std::string failure_of(const fs::path& p) {
  auto r = read_image_info(p);
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  ADD_FAILURE() << p << " was read";
  return {};
}

// In each expected PhotoInfo the third field is true exactly for the two- and four-band specs, and
// the fourth exactly for PNG content, whatever the file's extension.
TEST(ReadImageInfo, EachCodecAndColourType) {
  TempDir dir;
  struct Case {
    const char* file;
    PhotoSpec spec;
    PhotoInfo want;
  };
  const std::vector<Case> cases = {
      {"rgb.jpg", {.codec = PhotoCodec::Jpeg, .width = 64, .height = 48}, {64, 48, false, false}},
      {"grey.jpg", {.codec = PhotoCodec::Jpeg, .width = 30, .height = 20, .bands = 1}, {30, 20, false, false}},
      {"rgb.png", {.codec = PhotoCodec::Png, .width = 17, .height = 9}, {17, 9, false, true}},
      {"grey16.png", {.codec = PhotoCodec::Png, .width = 8, .height = 8, .bands = 1, .sixteen_bit = true},
       {8, 8, false, true}},
      {"rgb16.png", {.codec = PhotoCodec::Png, .width = 8, .height = 8, .sixteen_bit = true}, {8, 8, false, true}},
      {"alpha.png", {.codec = PhotoCodec::Png, .width = 8, .height = 8, .bands = 4}, {8, 8, true, true}},
      {"grey-alpha.png", {.codec = PhotoCodec::Png, .width = 8, .height = 8, .bands = 2}, {8, 8, true, true}},
      {"rgb.tif", {.codec = PhotoCodec::Tiff, .width = 12, .height = 10}, {12, 10, false, false}},
      {"rgb16.tiff", {.codec = PhotoCodec::Tiff, .width = 12, .height = 10, .sixteen_bit = true},
       {12, 10, false, false}},
      {"rgb.webp", {.codec = PhotoCodec::Webp, .width = 20, .height = 10}, {20, 10, false, false}},
      {"alpha.webp", {.codec = PhotoCodec::Webp, .width = 20, .height = 10, .bands = 4}, {20, 10, true, false}},
      // The first bytes decide, whatever the name says.
      {"png-inside.jpg", {.codec = PhotoCodec::Png, .width = 5, .height = 6}, {5, 6, false, true}},
      {"jpeg-inside.png", {.codec = PhotoCodec::Jpeg, .width = 5, .height = 6}, {5, 6, false, false}},
  };
  // make_photo writes the spec under the case's file name and its path is read straight back.
  // Streaming c.file names the failing case in gtest's output.
  for (const auto& c : cases) EXPECT_EQ(info_of(make_photo(dir / c.file, c.spec)), c.want) << c.file;
}

TEST(ReadImageInfo, FailuresSayWhy) {
  TempDir dir;
  // A default JPEG whose first 40 bytes become the cut header below.
  const std::string jpeg = photo_bytes({.codec = PhotoCodec::Jpeg});
  // The length 24 is given explicitly because the literal holds NUL bytes, where std::string(const
  // char*) would stop. The 100 trailing zeros pad the file past its header.
  const auto heic = write_file(dir / "phone.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) +
                                                       std::string(100, '\0'));
  // The same bytes under a .jpg name, so the reported format must come from the content and not
  // the extension.
  const auto heic_named_jpg = write_file(dir / "phone.jpg", read_file(heic));
  const auto gif_named_jpg = write_file(dir / "anim.jpg", "GIF89a" + std::string(100, '\0'));
  const auto pdf_named_png = write_file(dir / "doc.png", "%PDF-1.7\n" + std::string(100, ' '));
  const auto text_named_odd = write_file(dir / "notes.xyz", "plain words, no picture");
  const auto text_named_jpg = write_file(dir / "notes.jpg", "plain words, no picture");
  const auto cut_header = write_file(dir / "cut.jpg", jpeg.substr(0, 40));
  // 60000 x 60000 is 3.6 billion pixels, over the 200 million cap, while each side stays under
  // 65500, so only the pixel count refuses it.
  const auto huge = write_file(dir / "huge.png", png_header_only(60000, 60000));
  // 65501 x 10 is 655,010 pixels, far under the cap, so only the side limit refuses it.
  const auto too_wide = write_file(dir / "wide.png", png_header_only(65501, 10));
  fs::create_directories(dir / "folder.jpg");

  EXPECT_EQ(failure_of(heic), "the image format HEIF is not supported");
  EXPECT_EQ(failure_of(heic_named_jpg), "the image format HEIF is not supported");
  EXPECT_EQ(failure_of(gif_named_jpg), "the image format GIF is not supported");
  EXPECT_EQ(failure_of(pdf_named_png), "the image format PDF is not supported");
  // With no recognised bytes and an unknown extension the reader names no format. text_named_jpg
  // instead reaches the JPEG decoder because of its name, so only a non-empty message is required
  // of it.
  EXPECT_EQ(failure_of(text_named_odd), "the image format could not be determined");
  // A JPEG by its name only: the JPEG decoder rejects it with its own words.
  EXPECT_FALSE(failure_of(text_named_jpg).empty());
  EXPECT_FALSE(failure_of(cut_header).empty());
  EXPECT_EQ(failure_of(huge), "image too large: 60000x60000 pixels (at most 200 million pixels and 65500 on a side)");
  EXPECT_EQ(failure_of(too_wide), "image too large: 65501x10 pixels (at most 200 million pixels and 65500 on a side)");
  // Errors from the file system are reported as the OS text followed by "(os error N)".
  EXPECT_EQ(failure_of(dir / "missing.jpg"), "No such file or directory (os error 2)");
  EXPECT_EQ(failure_of(dir / "folder.jpg"), "Is a directory (os error 21)");
}

// One more row breaks the cap: 65500 x 3054 is 200,037,000 pixels. So 3053 is the tallest header
// accepted at the widest width.
TEST(ReadImageInfo, TheLargestAllowedHeaderIsRead) {
  TempDir dir;
  // 65500 x 3053 = 199,971,500 pixels: under both limits.
  EXPECT_EQ(info_of(write_file(dir / "edge.png", png_header_only(65500, 3053))), (PhotoInfo{65500, 3053, false, true}));
}

// Each side is held to its limit on its own, the height as the width.
TEST(ReadImageInfo, EachSideHasItsLimit) {
  TempDir dir;
  struct Case {
    uint32_t width, height;
    bool read;
  };
  // Each axis is tried at the limit and one past it, so a check applied to only one side fails a
  // case.
  const std::vector<Case> cases = {{65500, 10, true}, {10, 65500, true}, {65501, 10, false}, {10, 65501, false}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const auto file = write_file(dir / (size + ".png"), png_header_only(c.width, c.height));
    const auto r = read_image_info(file);
    if (c.read) {
      // The expected value is built as the same variant type, so EXPECT_EQ compares variant to
      // variant and a wrong alternative fails too.
      EXPECT_EQ(r, (std::variant<PhotoInfo, std::string>(PhotoInfo{c.width, c.height, false, true}))) << size;
    } else {
      EXPECT_EQ(r, (std::variant<PhotoInfo, std::string>("image too large: " + size +
                                                         " pixels (at most 200 million pixels and 65500 on a side)")))
          << size;
    }
    // The encoder refuses it as well, before decoding a pixel.
    const EncodeOutcome o = compress_photo(file, dir / ".out.jpg", Level::High);
    // A header-only file that passes the size check has no pixel data, so encoding it ends as
    // Failed. One past the limit is Skipped, as the reader refused it.
    EXPECT_EQ(o.kind, c.read ? EncodeOutcome::Kind::Failed : EncodeOutcome::Kind::Skipped) << size << ": " << o.reason;
  }
}

// A FIFO or a device with a photo's name is refused by the reader before
// any byte is read: a FIFO nobody writes to would hold the reader for good,
// a device would feed the decoder without end. A refusal that does not
// come at once fails the test instead of hanging it.
TEST(ReadImageInfo, OnlyRegularFilesAreRead) {
  TempDir dir;
  // One FIFO, one device, each planted under a photo's name.
  for (const auto trap : {SmallFileTrap::Fifo, SmallFileTrap::DevZero}) {
    const auto file = dir / (trap == SmallFileTrap::Fifo ? "fifo.jpg" : "zero.jpg");
    plant_small_file_trap(file, trap);
    // Both calls run on another thread so that a hang can be timed with wait_for instead of
    // blocking the test.
    auto answer = std::async(std::launch::async, [&] {
      return std::make_pair(read_image_info(file), compress_photo(file, dir / ".out.jpg", Level::High));
    });
    if (answer.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << file << " was not refused";
      // A writer lets a reader stuck on the FIFO go on, so the test ends.
      if (trap == SmallFileTrap::Fifo) Fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
      continue;
    }
    // Both results come back together from the one future.
    const auto [info, outcome] = answer.get();
    EXPECT_EQ(info, (std::variant<PhotoInfo, std::string>(std::string(kNotRegularFile)))) << file;
    EXPECT_EQ(outcome, EncodeOutcome::failed(std::string(kNotRegularFile))) << file;
    // A refused source must leave no output file behind.
    EXPECT_FALSE(fs::exists(dir / ".out.jpg")) << file;
  }
}

// Only the loaders of the four photo formats may ever run; the library's
// others (GIF, SVG, PDF, ...) are blocked from the moment it starts, so no
// way into it reaches a decoder we did not choose.
TEST(VipsSession, OnlyThePhotoLoadersRun) {
  // The explicit length 43 keeps the embedded NUL bytes that a C-string constructor would cut off.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                        "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                        43);
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  // Only the two photo formats are expected to give an image; GIF and SVG must fail to load even
  // from valid bytes.
  const std::vector<Case> cases = {
      {"png", photo_bytes({.codec = PhotoCodec::Png}), true},
      {"jpeg", photo_bytes({.codec = PhotoCodec::Jpeg}), true},
      {"gif", gif, false},
      {"svg", svg, false},
  };
  VipsSession vips;
  // gtest evaluates the streamed message only when the assertion fails, so the optional is
  // dereferenced only when it holds an error.
  ASSERT_FALSE(vips.start_error()) << *vips.start_error();
  for (const auto& c : cases) {
    // Loading from a memory buffer with an empty option string lets the library pick a loader by
    // the bytes alone. This is the path the blocked loaders must not be reached by.
    VipsImageRef image(vips_image_new_from_buffer(c.bytes.data(), c.bytes.size(), "", nullptr));
    EXPECT_EQ(static_cast<bool>(image), c.loads) << c.name << ": " << vips.error_text();
    // The library's error buffer is cleared so one case's message is not reported again with the
    // next case.
    vips_error_clear();
  }
}

TEST(ReadImageInfo, ManyThreadsAtOnce) {
  TempDir dir;
  const auto good = make_photo(dir / "a.jpg", {.codec = PhotoCodec::Jpeg, .width = 40, .height = 30});
  const auto bad = write_file(dir / "b.jpg", "not a picture at all");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Eight threads of fifty rounds each: 400 reads of each file, good and bad interleaved.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const auto g = read_image_info(good);
        const auto b = read_image_info(bad);
        // Mismatches are counted in an atomic and checked once, after every thread has joined.
        if (!std::holds_alternative<PhotoInfo>(g) || std::get<PhotoInfo>(g).width != 40) ++wrong;
        if (!std::holds_alternative<std::string>(b)) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- compress_photo ----------------------------------------------------------

struct Encoded {
  // What compress_photo reported for the run.
  EncodeOutcome outcome;
  // The output file's bytes, left empty when no file was written.
  std::string bytes;
};

Encoded encode(const fs::path& source, Level level) {
  // The output lands beside the source as ".out-" plus the full source name plus ".jpg". For
  // example, camera.jpg becomes .out-camera.jpg.jpg, which is the name the tests decode.
  const fs::path out = source.parent_path() / (".out-" + source.filename().string() + ".jpg");
  Encoded e{compress_photo(source, out, level), {}};
  if (fs::exists(out)) e.bytes = read_file(out);
  return e;
}

// Returns the body of the first APP1 (0xE1) segment, or an empty string when there is none.
// ExifCarriedAsItCanBe reads empty as "no Exif segment".
std::string app1_of(const std::string& jpeg) {
  for (const auto& s : jpeg_segments(jpeg))
    if (s.marker == 0xE1) return s.body;
  return {};
}

TEST(CompressPhoto, SizesForEachLevel) {
  TempDir dir;
  struct Case {
    const char* name;
    int width, height;
    Level level;
    uint32_t want_w, want_h;
  };
  // The long side is capped per level and the short side scaled to match. At Small, 5000 x 3
  // becomes 2560 x 2, since 3 x 2560 / 5000 = 1.536 rounds to 2. Balanced takes 4033 x 4033 to
  // 4032 x 4032. For 9000 x 1, 2560 / 9000 would round to 0 and is held at 1.
  const std::vector<Case> cases = {
      {"high never resizes", 5000, 3, Level::High, 5000, 3},
      {"panorama at small", 5000, 3, Level::Small, 2560, 2},
      {"tall panorama at small", 3, 5000, Level::Small, 2, 2560},
      {"within the limit stays", 4032, 100, Level::Balanced, 4032, 100},
      {"one pixel over", 4033, 4033, Level::Balanced, 4032, 4032},
      {"never below one pixel", 9000, 1, Level::Small, 2560, 1},
  };
  for (const auto& c : cases) {
    const auto source = make_photo(dir / (std::string(c.name) + ".png"),
                                   {.codec = PhotoCodec::Png, .width = c.width, .height = c.height});
    const Encoded e = encode(source, c.level);
    ASSERT_EQ(e.outcome.kind, EncodeOutcome::Kind::Done) << c.name << ": " << e.outcome.reason;
    EXPECT_EQ(e.outcome.size, std::make_pair(c.want_w, c.want_h)) << c.name;
    const DecodedPhoto out = decode_photo(dir / (".out-" + source.filename().string() + ".jpg"));
    EXPECT_EQ(out.width, int(c.want_w)) << c.name;
    EXPECT_EQ(out.height, int(c.want_h)) << c.name;
    // Every output is three-band, whatever the source held.
    EXPECT_EQ(out.bands, 3) << c.name;
  }
}

TEST(CompressPhoto, TurnsAnOrientationSixPhotoUprightAndCarriesItsExif) {
  TempDir dir;
  // The stored picture is red in its top-left corner and blue elsewhere.
  const auto pixel = [](int x, int y) -> std::array<uint8_t, 4> {
    if (x < 600 && y < 400) return {230, 20, 20, 255};
    return {20, 20, 230, 255};
  };
  // Stored 6000 x 4000. Upright under orientation 6 it is 4000 x 6000, and Balanced then takes
  // 6000 to 4032 and 4000 to 4000 x 4032 / 6000 = 2688.
  const std::string jpeg = photo_bytes({.codec = PhotoCodec::Jpeg, .width = 6000, .height = 4000, .pixel = pixel});
  // An entry besides the orientation, so the test can see the rest of the block carried over
  // unchanged.
  const std::string block = exif_block(true, {{271, 2, 4, 0x00414141}, orientation_entry(6)});
  // with_app1 inserts an APP1 segment holding the "Exif\0\0" mark and the block.
  const auto source = write_file(dir / "camera.jpg", with_app1(jpeg, std::string("Exif\0\0", 6) + block));

  const Encoded e = encode(source, Level::Balanced);
  ASSERT_EQ(e.outcome.kind, EncodeOutcome::Kind::Done) << e.outcome.reason;
  EXPECT_EQ(e.outcome.size, std::make_pair(2688u, 4032u));
  const DecodedPhoto out = decode_photo(dir / ".out-camera.jpg.jpg");
  ASSERT_EQ(out.width, 2688);
  ASSERT_EQ(out.height, 4032);
  // Turned a quarter clockwise: the stored top-left corner is now top-right.
  const auto top_right = out.at(2688 - 20, 20);
  const auto top_left = out.at(20, 20);
  EXPECT_GT(top_right[0], 150) << "red corner not at the top right";
  EXPECT_GT(top_left[2], 150) << "blue not at the top left";

  // The Exif block follows the start of image, before the encoder's JFIF
  // header, with its orientation now 1 and nothing else changed.
  std::string expected = block;
  reset_exif_orientation(expected);
  // Proves the reset changed the block, so the equality below really tests the rewritten
  // orientation.
  ASSERT_NE(expected, block);
  const auto segments = jpeg_segments(e.bytes);
  ASSERT_GE(segments.size(), 2u);
  // The expected order is APP1 first, then the encoder's APP0 with its JFIF mark.
  EXPECT_EQ(segments[0].marker, 0xE1);
  EXPECT_EQ(segments[0].body, std::string("Exif\0\0", 6) + expected);
  EXPECT_EQ(segments[1].marker, 0xE0);
  EXPECT_EQ(segments[1].body.substr(0, 5), std::string("JFIF\0", 5));
}

TEST(CompressPhoto, EveryOrientationEndsUpright) {
  TempDir dir;
  // An upright 40x20 picture: red on the left half, and a green band along
  // the top. Each orientation stores it the way a camera would, and each
  // must come back as the upright picture.
  const auto upright = [](int x, int y) -> std::array<uint8_t, 4> {
    if (y < 5) return {20, 230, 20, 255};
    return x < 20 ? std::array<uint8_t, 4>{230, 20, 20, 255} : std::array<uint8_t, 4>{20, 20, 230, 255};
  };
  // Where upright (x, y) of a W x H picture is kept in the stored picture.
  const auto stored = [&](int orientation) {
    const int W = 40, H = 20;
    const bool sideways = orientation >= 5;
    // Orientations 5 to 8 swap the axes, so those are stored 20 x 40.
    const int sw = sideways ? H : W, sh = sideways ? W : H;
    return PhotoSpec{.codec = PhotoCodec::Png, .width = sw, .height = sh,
                     .pixel = [=](int sx, int sy) {
                       // Invert the display transform: find the upright pixel this stored one shows.
                       int x = 0, y = 0;
                       switch (orientation) {
                         // For example, orientation 6 maps stored (0, 0) to upright (39, 0): the
                         // stored top-left shows the upright top-right, matching the turn tested
                         // above.
                         case 1: x = sx; y = sy; break;
                         case 2: x = W - 1 - sx; y = sy; break;
                         case 3: x = W - 1 - sx; y = H - 1 - sy; break;
                         case 4: x = sx; y = H - 1 - sy; break;
                         case 5: x = sy; y = sx; break;
                         case 6: x = W - 1 - sy; y = sx; break;
                         case 7: x = W - 1 - sy; y = H - 1 - sx; break;
                         case 8: x = sy; y = H - 1 - sx; break;
                       }
                       return upright(x, y);
                     }};
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    PhotoSpec copy = stored(orientation);
    // The spec's codec is switched to JPEG because with_app1 carries the Exif in a JPEG segment.
    copy.codec = PhotoCodec::Jpeg;
    const std::string jpeg = photo_bytes(copy);
    const auto source = write_file(dir / ("o" + std::to_string(orientation) + ".jpg"),
                                   with_app1(jpeg, std::string("Exif\0\0", 6) +
                                                       exif_block(false, {orientation_entry(orientation)})));
    // High never resizes, so the upright output must be exactly 40 x 20.
    const Encoded e = encode(source, Level::High);
    ASSERT_EQ(e.outcome.kind, EncodeOutcome::Kind::Done) << orientation;
    const DecodedPhoto out = decode_photo(dir / (".out-o" + std::to_string(orientation) + ".jpg.jpg"));
    ASSERT_EQ(out.width, 40) << orientation;
    ASSERT_EQ(out.height, 20) << orientation;
    // The sample points keep clear of the colour edges at x = 20 and y = 5, where JPEG blurs.
    EXPECT_GT(out.at(10, 1)[1], 150) << "orientation " << orientation << ": green band not on top";
    EXPECT_GT(out.at(5, 14)[0], 150) << "orientation " << orientation << ": red not on the left";
    EXPECT_GT(out.at(34, 14)[2], 150) << "orientation " << orientation << ": blue not on the right";
  }
}

TEST(CompressPhoto, QualityTablesOfEachLevel) {
  TempDir dir;
  const auto source = make_photo(dir / "p.png", {.codec = PhotoCodec::Png, .width = 64, .height = 64});
  // The factor per level turns a base entry into (base x scale + 50) / 100. For example, luminance
  // 16 gives 4 at High and 9 at Small, and chrominance 99 gives 55 at Small.
  for (const auto& [level, scale] : {std::pair{Level::High, 24}, {Level::Balanced, 36}, {Level::Small, 56}}) {
    const Encoded e = encode(source, level);
    ASSERT_EQ(e.outcome.kind, EncodeOutcome::Kind::Done);
    std::vector<int> tables;
    for (const auto& s : jpeg_segments(e.bytes)) {
      // An SOF2 marker (0xC2) would mean a progressive encoding.
      if (s.marker == 0xC2) ADD_FAILURE() << "progressive";
      if (s.marker != 0xDB) continue;
      // Each table in a DQT segment takes 65 bytes, one precision-and-id byte then 64 entries, and
      // one segment may hold several tables.
      for (size_t i = 0; i + 65 <= s.body.size(); i += 65) {
        // A high nibble of zero in the precision byte marks 8-bit entries.
        EXPECT_EQ(s.body[i] >> 4, 0) << "8-bit tables";
        for (int k = 0; k < 64; ++k) tables.push_back(static_cast<uint8_t>(s.body[i + 1 + k]));
      }
    }
    // Exactly two tables, luminance then chrominance, are expected across all DQT segments.
    ASSERT_EQ(tables.size(), 128u);
    for (int k = 0; k < 64; ++k) {
      EXPECT_EQ(tables[k], std::clamp((kLuminance[k] * scale + 50) / 100, 1, 255)) << k;
      EXPECT_EQ(tables[64 + k], std::clamp((kChrominance[k] * scale + 50) / 100, 1, 255)) << k;
    }
    const auto segments = jpeg_segments(e.bytes);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].marker, 0xE0) << "a source without Exif gets no APP1";
    // Neither APP2 nor APP13 segments may appear in the output.
    for (const auto& s : segments) EXPECT_TRUE(s.marker != 0xE2 && s.marker != 0xED) << "metadata written";
    // An SOF0 marker (0xC0) marks a baseline encoding.
    EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [](const JpegSegment& s) { return s.marker == 0xC0; }))
        << "baseline";
  }
}

TEST(CompressPhoto, EachColourTypeBecomesEightBitRgb) {
  TempDir dir;
  struct Case {
    const char* file;
    PhotoSpec spec;
  };
  // Nearly transparent white: blended onto black it would come out black.
  const auto white = [](int, int) -> std::array<uint8_t, 4> { return {250, 250, 250, 1}; };
  const std::vector<Case> cases = {
      {"grey.jpg", {.codec = PhotoCodec::Jpeg, .bands = 1, .pixel = white}},
      {"grey16.png", {.codec = PhotoCodec::Png, .bands = 1, .sixteen_bit = true, .pixel = white}},
      {"rgb16.png", {.codec = PhotoCodec::Png, .sixteen_bit = true, .pixel = white}},
      {"rgb16.tif", {.codec = PhotoCodec::Tiff, .sixteen_bit = true, .pixel = white}},
      // Alpha outside PNG is dropped, not blended.
      {"alpha.webp", {.codec = PhotoCodec::Webp, .bands = 4, .pixel = white}},
      {"alpha.tif", {.codec = PhotoCodec::Tiff, .bands = 4, .pixel = white}},
  };
  for (const auto& c : cases) {
    const auto source = make_photo(dir / c.file, c.spec);
    const Encoded e = encode(source, Level::Balanced);
    ASSERT_EQ(e.outcome.kind, EncodeOutcome::Kind::Done) << c.file << ": " << e.outcome.reason;
    const DecodedPhoto out = decode_photo(dir / (".out-" + std::string(c.file) + ".jpg"));
    EXPECT_EQ(out.bands, 3) << c.file;
    const auto p = out.at(10, 10);
    // Every channel must land within 4 of the source's 250 after the round trip through JPEG.
    for (int v : p) EXPECT_NEAR(v, 250, 4) << c.file;
  }
}

TEST(CompressPhoto, SkipsAndFailures) {
  TempDir dir;
  const std::string jpeg = photo_bytes({.codec = PhotoCodec::Jpeg, .width = 300, .height = 200});
  // Every pixel is fully opaque, so the skip below is decided by the PNG having an alpha band, not
  // by its alpha values.
  const auto opaque_alpha = [](int x, int y) -> std::array<uint8_t, 4> {
    return {uint8_t(x), uint8_t(y), 0, 255};
  };
  const auto alpha_png = make_photo(dir / "alpha.png", {.codec = PhotoCodec::Png, .bands = 4, .pixel = opaque_alpha});
  const auto heic = write_file(dir / "phone.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
  const auto unknown = write_file(dir / "notes.xyz", "words");
  const auto truncated = write_file(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  // The first 300 bytes are kept and the rest is overwritten with a constant byte, longer than the
  // original.
  const auto corrupt = write_file(dir / "corrupt.jpg", jpeg.substr(0, 300) + std::string(jpeg.size(), '\x55'));
  const auto huge = write_file(dir / "huge.png", png_header_only(60000, 60000));

  struct Case {
    fs::path source;
    EncodeOutcome::Kind kind;
    std::string reason_start;
  };
  const std::vector<Case> cases = {
      {alpha_png, EncodeOutcome::Kind::Skipped, "png with transparency"},
      {heic, EncodeOutcome::Kind::Skipped, "unsupported: the image format HEIF is not supported"},
      {unknown, EncodeOutcome::Kind::Skipped, "unsupported: the image format could not be determined"},
      {huge, EncodeOutcome::Kind::Skipped, "unsupported: image too large: 60000x60000 pixels"},
      {truncated, EncodeOutcome::Kind::Failed, ""},
      {corrupt, EncodeOutcome::Kind::Failed, ""},
      {dir / "gone.jpg", EncodeOutcome::Kind::Failed, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const fs::path out = dir / ".out.jpg";
    // The output is removed before each case, so the existence check below reflects only this
    // case.
    fs::remove(out);
    const EncodeOutcome o = compress_photo(c.source, out, Level::Balanced);
    EXPECT_EQ(o.kind, c.kind) << c.source << ": " << o.reason;
    // An empty expected prefix matches any reason, so the non-empty check below still requires a
    // reason for every case.
    EXPECT_EQ(o.reason.substr(0, c.reason_start.size()), c.reason_start) << c.source;
    EXPECT_FALSE(o.reason.empty()) << c.source;
    if (c.kind == EncodeOutcome::Kind::Skipped) {
      EXPECT_FALSE(fs::exists(out)) << c.source;
    }
  }
}

TEST(CompressPhoto, APictureThatBreaksOffHalfwayFailsCleanly) {
  TempDir dir;
  // Noise does not compress: megabytes are encoded before the decoder
  // reaches the cut, and the encoder's buffers must be given back whole.
  const auto noise = [](int x, int y) -> std::array<uint8_t, 4> {
    // A hash of the pixel's coordinates, so that neighbouring pixels differ and the JPEG stays
    // large.
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u;
    h ^= h >> 13;
    h *= 3266489917u;
    return {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), 255};
  };
  const std::string jpeg = photo_bytes({.codec = PhotoCodec::Jpeg, .width = 2000, .height = 2000, .pixel = noise});
  // Only the first three quarters of the file are kept.
  const auto cut = write_file(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 3 / 4));
  for (Level level : {Level::High, Level::Small}) {
    const EncodeOutcome o = compress_photo(cut, dir / ".out.jpg", level);
    EXPECT_EQ(o.kind, EncodeOutcome::Kind::Failed) << o.reason;
    EXPECT_FALSE(o.reason.empty());
  }
}

void put_le(std::string& out, uint32_t v, int bytes) {
  // Writes the lowest bytes first. For example, v = 0x0102 with bytes = 3 gives 02 01 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string riff_chunk(std::string_view tag, std::string_view data) {
  std::string out(tag);
  // The size counts the data only, not the pad byte added below.
  put_le(out, static_cast<uint32_t>(data.size()), 4);
  out.append(data);
  // RIFF chunks are padded to an even length. For example, five bytes of data make a 14-byte
  // chunk: 4 + 4 + 5 + 1.
  if (data.size() % 2) out.push_back('\0');
  return out;
}

// A WebP (extended form) of the simple one vips wrote, with an EXIF chunk.
std::string webp_with_exif(int width, int height, std::string_view exif) {
  const std::string simple = photo_bytes({.codec = PhotoCodec::Webp, .width = width, .height = height});
  std::string vp8x;
  // The flags byte of the VP8X chunk.
  vp8x.push_back(0x08);  // carries Exif
  vp8x.append(3, '\0');
  // The canvas width and height are stored less one, in three bytes each.
  put_le(vp8x, static_cast<uint32_t>(width - 1), 3);
  put_le(vp8x, static_cast<uint32_t>(height - 1), 3);
  // The picture's own chunk, whatever else the writer put around it.
  std::string picture;
  // Chunks start at offset 12, past "RIFF", the file size and "WEBP". Each is a 4-byte tag and a
  // 4-byte little-endian size.
  for (size_t i = 12; i + 8 <= simple.size();) {
    const uint32_t n = static_cast<uint8_t>(simple[i + 4]) | static_cast<uint8_t>(simple[i + 5]) << 8 |
                       static_cast<uint8_t>(simple[i + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(simple[i + 7])) << 24;
    const std::string tag = simple.substr(i, 4);
    if (tag == "VP8L" || tag == "VP8 ") picture = riff_chunk(tag, simple.substr(i + 8, n));
    // Steps past the header, the data and any pad byte.
    i += 8 + n + (n & 1);
  }
  // Fails the test if the writer's output held no VP8 or VP8L chunk.
  EXPECT_FALSE(picture.empty());
  // The extended form orders the chunks VP8X, then the picture, then EXIF.
  const std::string body = "WEBP" + riff_chunk("VP8X", vp8x) + picture + riff_chunk("EXIF", exif);
  std::string out = "RIFF";
  // The RIFF size counts everything after itself, "WEBP" included.
  put_le(out, static_cast<uint32_t>(body.size()), 4);
  return out + body;
}

// A WebP of the simple form: the picture's chunk alone. (The library's
// writer adds an Exif chunk of its own making to every WebP it writes.)
std::string webp_without_exif(int width, int height) {
  const std::string simple = photo_bytes({.codec = PhotoCodec::Webp, .width = width, .height = height});
  std::string body = "WEBP";
  // The same walk as above, keeping only the picture chunk, so any other chunk the writer added is
  // dropped.
  for (size_t i = 12; i + 8 <= simple.size();) {
    const uint32_t n = static_cast<uint8_t>(simple[i + 4]) | static_cast<uint8_t>(simple[i + 5]) << 8 |
                       static_cast<uint8_t>(simple[i + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(simple[i + 7])) << 24;
    const std::string tag = simple.substr(i, 4);
    if (tag == "VP8L" || tag == "VP8 ") body += riff_chunk(tag, simple.substr(i + 8, n));
    i += 8 + n + (n & 1);
  }
  std::string out = "RIFF";
  put_le(out, static_cast<uint32_t>(body.size()), 4);
  return out + body;
}

TEST(CompressPhoto, ExifCarriedAsItCanBe) {
  TempDir dir;
  const std::string jpeg = photo_bytes({.codec = PhotoCodec::Jpeg, .width = 40, .height = 30});
  struct Case {
    const char* name;
    std::string file;
    std::string want_app1;  // empty: no Exif segment at all
  };
  // A block without an orientation entry is copied as it is, and so is one
  // that is no directory at all.
  const std::string plain = exif_block(false, {{271, 2, 4, 0x41424300}});
  // Starts with a byte-order mark, but what follows is no directory. It must still be copied as it
  // stands.
  const std::string garbage = "MM this is not a directory at all";
  std::string turned = exif_block(true, {orientation_entry(3)});
  // The block as the WebP stores it, with its orientation kept. turned becomes the expected output
  // once its orientation is reset.
  const std::string raw_block = turned;
  reset_exif_orientation(turned);
  // Built too large to fit a JPEG segment, whose 16-bit length caps it below 65536 bytes, so no
  // APP1 is expected.
  const std::string oversized = exif_block(true, {orientation_entry(1)}, 70000);
  const std::vector<Case> cases = {
      {"plain", with_app1(jpeg, std::string("Exif\0\0", 6) + plain), std::string("Exif\0\0", 6) + plain},
      {"garbage", with_app1(jpeg, std::string("Exif\0\0", 6) + garbage), std::string("Exif\0\0", 6) + garbage},
      // WebP keeps the block without the "Exif" mark; it gets one in the JPEG.
      {"webp without the mark", webp_with_exif(40, 30, raw_block), std::string("Exif\0\0", 6) + turned},
      {"webp block too large for a segment", webp_with_exif(40, 30, oversized), ""},
      // A source without Exif gets none, whatever the library knows of it.
      {"jpeg without exif", jpeg, ""},
      {"png without exif", photo_bytes({.codec = PhotoCodec::Png, .width = 40, .height = 30}), ""},
      {"webp without exif", webp_without_exif(40, 30), ""},
      {"tiff without exif", photo_bytes({.codec = PhotoCodec::Tiff, .width = 40, .height = 30}), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Sources are named s0.img, s1.img and so on, so no extension hints at the format.
    const auto source = write_file(dir / ("s" + std::to_string(n++) + ".img"), c.file);
    const Encoded e = encode(source, Level::High);
    ASSERT_EQ(e.outcome.kind, EncodeOutcome::Kind::Done) << c.name << ": " << e.outcome.reason;
    EXPECT_EQ(app1_of(e.bytes), c.want_app1) << c.name;
  }
}

TEST(CompressPhoto, NeverWritesThroughALink) {
  TempDir dir;
  const auto source = make_photo(dir / "p.png", {.codec = PhotoCodec::Png});
  const auto victim = write_file(dir / "victim.txt", "keep me");
  // out.jpg is a symbolic link to victim.txt, which must come through untouched.
  fs::create_symlink(victim, dir / "out.jpg");
  const EncodeOutcome o = compress_photo(source, dir / "out.jpg", Level::High);
  EXPECT_EQ(o.kind, EncodeOutcome::Kind::Failed);
  // On Linux, error 40 is ELOOP.
  EXPECT_EQ(o.reason, "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(victim), "keep me");
}

TEST(CompressPhoto, AFolderItMayNotWriteInIsAFailure) {
  const auto user = unprivileged_user();
  // unprivileged_user gives no user unless the test runs as root.
  if (!user) GTEST_SKIP() << "needs root to run as another user";
  TempDir dir;
  // The probe is copied where the other user can reach it.
  fs::permissions(dir.path(), fs::perms(0755));
  const auto probe = dir / "clarn-compress-probe";
  fs::copy_file(CLARN_COMPRESS_PROBE, probe);
  fs::permissions(probe, fs::perms(0755));
  const auto source = make_photo(dir / "p.png", {.codec = PhotoCodec::Png});
  fs::permissions(source, fs::perms(0644));
  fs::create_directories(dir / "locked");
  // 0555 leaves the folder readable and searchable but not writable.
  fs::permissions(dir / "locked", fs::perms(0555));
  ProcessOptions opts;
  opts.as_user = user;
  const ProcessResult r =
      run_process({probe.string(), "photo", source.string(), (dir / "locked/p.jpg").string(), "high"}, opts);
  // The probe exits 0 even when the compression fails, and prints the outcome as JSON on its
  // standard output.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), (json{{"kind", "failed"}, {"reason", "Permission denied (os error 13)"}}));
  // The refused write must leave no file behind.
  EXPECT_FALSE(fs::exists(dir / "locked/p.jpg"));
}

}  // namespace
}  // namespace clarn
