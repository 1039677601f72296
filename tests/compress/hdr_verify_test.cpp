// The check of a compressed HDR10 video's mastering data, with the real
// ffmpeg and ffprobe behind a stand-in encoder that changes one thing: the
// new file must state exactly the mastering display and light levels of its
// source, and HDR10 data that cannot be right refuses it, even after a
// message that is.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "compress/engine.h"
#include "compress/run.h"
#include "compress_printers.h"
#include "media_fixture.h"
#include "test_support.h"
#include "work_fixture.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

// Rewrites, in the MP4 file named by its argument, the encoder's own note
// in the first frame (x265 writes it after the mastering display and light
// level, as user data) into a light-level message that no display can
// show (10,001 cd/m², beyond what PQ can state) followed by user data that
// fills the rest of the note's unit. The unit keeps its length, so the
// file stays whole and everything else in it as the encoder wrote it.
constexpr std::string_view kImpossibleLightLevelAfterTheGoodOne = R"py(
import sys
with open(sys.argv[1], 'r+b') as f:
    data = f.read()
    at = 0
    while data[at + 4:at + 8] != b'mdat':
        at += int.from_bytes(data[at:at + 4], 'big')
    at += 8
    # The first sample's units, each after its four-byte length.
    while True:
        length = int.from_bytes(data[at:at + 4], 'big')
        unit = data[at + 4:at + 4 + length]
        kind = (unit[0] >> 1) & 0x3F
        if kind < 32:
            sys.exit('no note of the encoder before the first slice')
        if kind == 39 and unit[2] == 5:
            break
        at += 4 + length
    room = length - 3  # after the two header bytes, before the closing 0x80
    light = bytes([144, 4]) + (10001).to_bytes(2, 'big') + (400).to_bytes(2, 'big')
    left = room - len(light) - 1
    size = left - 1
    while size + size // 255 + 1 != left:
        size -= 1
    body = light + bytes([5]) + b'\xff' * (size // 255) + bytes([size % 255]) + b'x' * size
    assert len(body) == room
    f.seek(at + 6)
    f.write(body)
)py";

struct Hdr10Change {
  std::string name;
  std::string edit;    // a sed expression applied to the encoder's arguments
  std::string after;   // a shell line run on the new file ("$out") once it is written
  CompressStatus status;
  std::optional<std::string> reason;
};

void PrintTo(const Hdr10Change& c, std::ostream* os) { *os << c.name; }

class CompressHdr10Verify : public ::testing::TestWithParam<Hdr10Change> {};

TEST_P(CompressHdr10Verify, TheNewFileStatesTheSourcesMasteringDataOrIsRefused) {
  const Hdr10Change& c = GetParam();
  TempHome h;
  const auto found = find_compress_engine();
  ASSERT_TRUE(found) << "ffmpeg and ffprobe are installed by the set-up";
  const CompressEngine real = *found;
  // The stand-in runs the real encoder with its arguments edited, then
  // changes the new file as the case says; the program's own reads of the
  // HDR10 data go through it too, untouched.
  test::write_file(h.root() / "tools/after.py", std::string(kImpossibleLightLevelAfterTheGoodOne));
  const auto stand_in = test::write_script(
      h.root() / "tools/ffmpeg",
      "#!/bin/sh\nfor a; do\n  shift\n  a=$(printf '%s\\n' \"$a\" | sed '" + c.edit + "')\n  set -- \"$@\" \"$a\"\n"
      "done\n'" + real.ffmpeg + "' \"$@\" || exit\nfor out; do :; done\n"
      "case \" $* \" in *' libx265 '*) " + c.after + " || exit ;; esac\nexit 0\n");
  // Lossless, so that a new file that keeps everything is clearly smaller.
  const fs::path source = test::make_clip(
      h / "Videos/hdr.mp4", {.seconds = 1, .audio = false, .hdr = true, .mastering = true, .quality = "1"});
  const std::string bytes = test::read_file(source);

  std::atomic<bool> cancel{false};
  const CompressResult r =
      compress_files({stand_in.string(), real.ffprobe}, {{source.string(), MediaKind::Video, source}}, Level::Balanced,
                     [](const CompressProgress&) {}, cancel)[0];
  EXPECT_EQ(r.status, c.status) << r.reason.value_or("");
  EXPECT_EQ(r.reason, c.reason);
  if (c.status == CompressStatus::Done) return;
  EXPECT_EQ(r.new_path, std::nullopt);
  EXPECT_EQ(test::names_in(h / "Videos"), std::vector<std::string>{"hdr.mp4"});
  EXPECT_TRUE(fs::exists(source) && test::read_file(source) == bytes) << "the source is not as it was";
  EXPECT_TRUE(test::trash_of(h).empty());
}

const Hdr10Change kHdr10Changes[] = {
    // The stand-in itself keeps what the encoder was given: the two below
    // are refused for their one change alone.
    {"passes everything on", "", "true", CompressStatus::Done, std::nullopt},
    {"writes another mastering display", "s/L(10000000,1)/L(10000000,50)/", "true", CompressStatus::Failed,
     "verify: HDR10 data differs"},
    {"adds an impossible light level after the good one", "", "python3 \"$(dirname \"$0\")/after.py\" \"$out\"",
     CompressStatus::Failed, "verify: HDR10 data differs"},
};

INSTANTIATE_TEST_SUITE_P(StandIns, CompressHdr10Verify, ::testing::ValuesIn(kHdr10Changes), test::ParamNameOf());

}  // namespace
}  // namespace clarn
