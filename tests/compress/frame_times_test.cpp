// Reading the frame times ffprobe lists, and comparing a new file's with
// its source's: pasted lists, stand-in probes, and the real ffprobe.
#include "compress/frame_times.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "base/system_calls.h"
#include "media_fixture.h"
#include "test_support.h"

namespace clarn {

void PrintTo(const FrameTimes& t, std::ostream* os) {
  *os << t.num << "/" << t.den << " [";
  for (size_t i = 0; i < t.ticks.size() && i < 12; ++i) *os << (i ? " " : "") << t.ticks[i];
  if (t.ticks.size() > 12) *os << " ... (" << t.ticks.size() << ")";
  *os << "] untimed " << t.untimed;
}

namespace {

using test::TempDir;

std::variant<FrameTimes, std::string> read_in_chunks(std::string_view text, size_t chunk) {
  FrameTimesReader reader;
  for (size_t at = 0; at < text.size(); at += chunk) reader.feed(text.substr(at, chunk));
  return reader.finish();
}

TEST(FrameTimesReader, PacketsAndTimeBaseInAnyChunks) {
  // As ffprobe lists a transport stream: side data after a packet, a blank
  // line, the program's stream, then the stream itself; packets in decoding
  // order.
  const std::string listed =
      "packet,133200,K_,side_data,\n\npacket,144000,__,side_data,\n\npacket,136800,__\r\n"
      "packet,140400,_D\npacket,N/A,__\nprogram,stream,1/90000\n\nstream,1/90000\n";
  const FrameTimes want{1, 90000, {133200, 136800, 144000}, 1};
  for (const size_t chunk : {size_t{1}, size_t{7}, listed.size()})
    EXPECT_EQ(read_in_chunks(listed, chunk), (std::variant<FrameTimes, std::string>(want))) << chunk;
  // The last line needs no line feed.
  EXPECT_EQ(read_in_chunks("stream,1/30\npacket,2,__\npacket,1,K_", 5),
            (std::variant<FrameTimes, std::string>(FrameTimes{1, 30, {1, 2}, 0})));
  EXPECT_EQ(read_in_chunks("", 1), (std::variant<FrameTimes, std::string>(FrameTimes{})));
}

TEST(FrameTimesReader, WhatIsNoFrameListIsUnreadable) {
  for (const std::string& text : {
           std::string("packet,12x,__\nstream,1/30\n"),
           std::string("packet,12\nstream,1/30\n"),
           std::string("packet,99999999999999999999,__\nstream,1/30\n"),
           std::string("packet,1,__\nstream,0/30\n"),
           std::string("packet,1,__\nstream,1/4294967296\n"),
           std::string("packet,1,__\nstream,1\n"),
           std::string("packet,1,__\n"),  // no time base
           "packet,1,__," + std::string(5000, 'x') + "\nstream,1/30\n",
       })
    EXPECT_EQ(read_in_chunks(text, 3), (std::variant<FrameTimes, std::string>(std::string("frame times unreadable"))))
        << text.substr(0, 40);
}

FrameTimes times(int64_t num, int64_t den, std::vector<int64_t> ticks, uint64_t untimed = 0) {
  return {num, den, std::move(ticks), untimed};
}

TEST(CompareFrameTimes, EachFrameAtItsTimeWithinOneTick) {
  const std::optional<std::string> same, differ = std::string("frame times differ");
  // 30, then 20, then 60 frames a second, in thousandths (the source) and
  // in 1/16000 (the new file, from the same moment counted from 0).
  const FrameTimes source = times(1, 1000, {1480, 1513, 1547, 1597, 1647, 1664, 1680});
  const auto made_at = [](std::vector<int64_t> ms) {
    for (auto& t : ms) t = (t - 1480) * 16;
    return times(1, 16000, ms);
  };
  const FrameTimes made = made_at({1480, 1513, 1547, 1597, 1647, 1664, 1680});
  struct Case {
    const char* name;
    FrameTimes source;
    FrameTimes made;
    std::optional<std::string> want;
  };
  FrameTimes one_tick = made, two_ticks = made, shared = made, rounded = made;
  one_tick.ticks[3] += 1;
  two_ticks.ticks[3] += 2;
  shared.ticks[5] = shared.ticks[6] = (1672 - 1480) * 16;
  // Counted in thirtieths of a second: 1/30 s is 533.33 of its ticks.
  for (auto& t : rounded.ticks) t = (t * 30 + 8000) / 16000 * 16000 / 30;
  const std::vector<Case> cases = {
      {"the same times", source, made, same},
      {"one tick off", source, one_tick, same},
      {"two ticks off", source, two_ticks, differ},
      {"rounded to a coarser time base", source, rounded, differ},
      {"two frames at one time", source, shared, differ},
      {"a frame missing", source, times(1, 16000, {0, 528, 1072, 1872, 2672, 2944}), differ},
      {"a frame more", source, made_at({1480, 1513, 1547, 1597, 1647, 1664, 1680, 1697}), differ},
      {"the same time base", source, times(1, 1000, {0, 33, 67, 117, 167, 184, 200}), same},
      {"no frames", times(1, 1000, {}), times(1, 16000, {}), same},
      // Frames whose time only a decoder knows: their count, and distinct
      // times in the new file.
      {"untimed source frames", times(1, 25, {0, 3}, 5), times(1, 12800, {0, 1, 2, 3, 4, 5, 6}), same},
      {"untimed, two at one time", times(1, 25, {0, 3}, 5), times(1, 12800, {0, 1, 2, 3, 4, 5, 5}), differ},
      {"untimed, one missing", times(1, 25, {0, 3}, 5), times(1, 12800, {0, 1, 2, 3, 4, 5}), differ},
      {"an untimed frame in the new file", source, times(1, 16000, {0, 528, 1072, 1872, 2672, 2944}, 1), differ},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_frame_times(c.source, c.made), c.want) << c.name;
}

// A stand-in ffprobe prints what the test wants; the file it is given is
// its descriptor 3.
CompressEngine probe_printing(const TempDir& dir, const std::string& body) {
  const auto script = test::write_script(dir / "ffprobe", "#!/bin/sh\n" + body + "\n");
  return {"/usr/bin/ffmpeg", script.string()};
}

TEST(ReadFrameTimes, ListsLongerThanAnyOutputKeptWholeAndFailures) {
  TempDir dir;
  const auto file = test::write_file(dir / "film.mkv", "film");
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // Eight hours at 60 frames a second: 1.7 million packets, about 30 MB
  // of text, read while it is printed.
  const auto long_list = probe_printing(
      dir, "[ \"$(cat /dev/fd/3)\" = film ] || exit 9\n"
           "awk 'BEGIN { for (i = 1728000 - 1; i >= 0; i--) printf \"packet,%d,__,side_data,\\n\\n\", i * 256; "
           "print \"stream,1/15360\" }'");
  const auto read = read_frame_times(long_list, fd.get(), 0, 4);
  ASSERT_TRUE(std::holds_alternative<FrameTimes>(read)) << std::get<std::string>(read);
  const FrameTimes& t = std::get<FrameTimes>(read);
  EXPECT_EQ(t.num, 1);
  EXPECT_EQ(t.den, 15360);
  ASSERT_EQ(t.ticks.size(), 1728000u);
  EXPECT_EQ(t.ticks.front(), 0);
  EXPECT_EQ(t.ticks.back(), int64_t{1727999} * 256);
  EXPECT_TRUE(std::is_sorted(t.ticks.begin(), t.ticks.end()));

  // Asks for the stream it was given, by its index, of the file it inherited.
  const auto args = dir / "args";
  const auto recorder =
      probe_printing(dir, "printf '%s\\n' \"$@\" > '" + args.string() + "'\necho stream,1/30\necho packet,0,K_");
  EXPECT_EQ(read_frame_times(recorder, fd.get(), 2, 4),
            (std::variant<FrameTimes, std::string>(FrameTimes{1, 30, {0}, 0})));
  EXPECT_EQ(test::read_file(args),
            "-v\nerror\n-select_streams\n2\n-show_entries\nstream=time_base:packet=pts,flags\n-of\ncsv=p=1:nk=1\n"
            "/dev/fd/3\n");

  EXPECT_EQ(read_frame_times(probe_printing(dir, "echo packet,1,__; echo '  cannot read  ' >&2; exit 1"), fd.get(), 0, 4),
            (std::variant<FrameTimes, std::string>(std::string("cannot read"))));
  EXPECT_EQ(read_frame_times(probe_printing(dir, "echo packet,x,__"), fd.get(), 0, 4),
            (std::variant<FrameTimes, std::string>(std::string("frame times unreadable"))));
  const auto missing = dir / "no-ffprobe";
  EXPECT_EQ(read_frame_times({"/usr/bin/ffmpeg", missing.string()}, fd.get(), 0, 4),
            (std::variant<FrameTimes, std::string>(missing.string() + ": No such file or directory")));
}

// The real ffprobe on a clip whose rate changes: its shown frames, each at
// its time, in the file's own time base.
TEST(ReadFrameTimes, ARealVariableRateClip) {
  TempDir dir;
  const auto clip = test::make_variable_rate_clip(dir / "phone.mkv", {30, 20, 60});
  const Fd fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  const auto read = read_frame_times({"/usr/bin/ffmpeg", "/usr/bin/ffprobe"}, fd.get(), 0, 0);
  ASSERT_TRUE(std::holds_alternative<FrameTimes>(read)) << std::get<std::string>(read);
  const FrameTimes& t = std::get<FrameTimes>(read);
  EXPECT_EQ(t.num, 1);
  EXPECT_EQ(t.den, 1000);
  ASSERT_EQ(t.ticks.size(), 110u);
  EXPECT_EQ(t.ticks[1] - t.ticks[0], 33);   // 30 a second
  EXPECT_EQ(t.ticks[31] - t.ticks[30], 50);  // 20 a second
  EXPECT_EQ(t.ticks[51] - t.ticks[50], 17);  // 60 a second
  EXPECT_EQ(compare_frame_times(t, t), std::nullopt);
}

}  // namespace
}  // namespace clarn
