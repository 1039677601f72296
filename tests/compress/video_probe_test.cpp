// Reading ffprobe's description of a video, from pasted JSON and from the
// real ffprobe on clips made by the test.
#include "compress/video_probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <array>
#include <cmath>
#include <tuple>

#include "base/system_calls.h"
#include "compress_printers.h"
#include "media_fixture.h"
#include "test_support.h"

namespace clarn {
namespace {

using namespace clarn::test;

// A probe document with one stream made of `stream_members` (JSON object
// members without braces) and a format duration.
std::string doc(const std::string& stream_members, const std::string& extra_streams = "",
                const std::string& format = R"({"duration":"12.5"})") {
  // Joins one 1920x1080 video stream with any stream_members after a comma, then extra_streams
  // inside the list (each starting with its own comma), then the format object. By default the
  // format gives a duration of 12.5.
  return R"({"streams":[{"codec_type":"video","width":1920,"height":1080)" +
         (stream_members.empty() ? "" : "," + stream_members) + "}" + extra_streams + R"(],"format":)" + format + "}";
}

TEST(VideoInfoFromProbe, ReadsEachMemberWithItsFallbacks) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const VideoInfo&)> check;
  };
  // Frame rates are read as num/den text: avg_frame_rate first, r_frame_rate when avg is 0/0 or
  // has no slash, and 30 when neither parses, as with surrounding spaces. Durations come from the
  // stream, then the format, then 0. The bit rate is taken only from the video stream itself.
  const std::vector<Case> cases = {
      {"frame rate from avg", doc(R"("avg_frame_rate":"30000/1001","r_frame_rate":"25/1")"),
       [](const VideoInfo& v) { EXPECT_NEAR(v.fps, 29.97, 0.001); }},
      {"avg 0/0 falls back to r", doc(R"("avg_frame_rate":"0/0","r_frame_rate":"30000/1001")"),
       [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.fps, 30000.0 / 1001.0); }},
      {"avg without a slash falls back", doc(R"("avg_frame_rate":"25","r_frame_rate":"24/1")"),
       [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.fps, 24); }},
      {"white space is no number", doc(R"("avg_frame_rate":" 25/1","r_frame_rate":"24/1 ")"),
       [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.fps, 30); }},
      {"no rate at all gives 30", doc(""), [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.fps, 30); }},
      {"stream duration as text", doc(R"("duration":"3.5")"),
       [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.duration, 3.5); }},
      {"stream duration as a number", doc(R"("duration":4)"),
       [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.duration, 4); }},
      {"N/A falls back to the format", doc(R"("duration":"N/A")"),
       [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.duration, 12.5); }},
      {"both unusable give 0", doc(R"("duration":"N/A")", "", R"({"duration":null})"),
       [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.duration, 0); }},
      {"a stated negative stands", doc(R"("duration":"-1.5")"),
       [](const VideoInfo& v) { EXPECT_DOUBLE_EQ(v.duration, -1.5); }},
      {"bit rate as digits", doc(R"("bit_rate":"20000000")"),
       [](const VideoInfo& v) { EXPECT_EQ(v.video_bitrate, 20000000.0); }},
      {"bit rate as a number", doc(R"("bit_rate":1.5e6)"),
       [](const VideoInfo& v) { EXPECT_EQ(v.video_bitrate, 1.5e6); }},
      {"no stream bit rate, even with a container one", doc("", "", R"({"duration":"1","bit_rate":"900000"})"),
       [](const VideoInfo& v) { EXPECT_EQ(v.video_bitrate, std::nullopt); }},
      {"bit rate that is no number", doc(R"("bit_rate":"fast")"),
       [](const VideoInfo& v) { EXPECT_EQ(v.video_bitrate, std::nullopt); }},
      {"PQ is HDR", doc(R"("color_transfer":"smpte2084","color_primaries":"bt2020","color_space":"bt2020nc")"),
       [](const VideoInfo& v) {
         // HDR is set by a PQ or HLG transfer spelled in lower case, and each colour name given as
         // a string is copied as it stands.
         EXPECT_TRUE(v.hdr);
         EXPECT_EQ(v.color_transfer, "smpte2084");
         EXPECT_EQ(v.color_primaries, "bt2020");
         EXPECT_EQ(v.color_space, "bt2020nc");
       }},
      {"HLG is HDR", doc(R"("color_transfer":"arib-std-b67")"), [](const VideoInfo& v) { EXPECT_TRUE(v.hdr); }},
      {"upper case is not", doc(R"("color_transfer":"SMPTE2084")"), [](const VideoInfo& v) { EXPECT_FALSE(v.hdr); }},
      {"BT.709 is not", doc(R"("color_transfer":"bt709","color_primaries":7)"),
       [](const VideoInfo& v) {
         // Primaries given as the number 7 are not a name, so they stay unknown.
         EXPECT_FALSE(v.hdr);
         EXPECT_EQ(v.color_primaries, std::nullopt);
       }},
      {"sound in another stream", doc("", R"(,{"codec_type":"audio"},{"codec_type":"audio"})"),
       [](const VideoInfo& v) { EXPECT_TRUE(v.has_audio); }},
      {"no sound", doc("", R"(,{"codec_type":"subtitle"},{"codec_type":"Audio"})"),
       [](const VideoInfo& v) { EXPECT_FALSE(v.has_audio); }},
      {"width kept to its low 32 bits", doc(R"("width":4294969216)"),
       [](const VideoInfo& v) { EXPECT_EQ(v.width, 1920u); }},
  };
  // Every case must parse, and the height of 1080 from doc is checked each time. The width case
  // passes 2^32 + 1920, whose low 32 bits are 1920.
  for (const auto& c : cases) {
    const auto info = video_info_from_probe(c.text);
    ASSERT_TRUE(info) << c.name << ": " << c.text;
    EXPECT_EQ(info->height, 1080u) << c.name;
    c.check(*info);
  }
}

TEST(VideoInfoFromProbe, CoverArtIsPassedOver) {
  const std::string text =
      R"({"streams":[{"codec_type":"video","width":600,"height":600,"disposition":{"attached_pic":1}},)"
      R"({"codec_type":"video","width":1280,"height":720,"disposition":{"attached_pic":0}}]})";
  // The first stream is cover art, so the second one, 1280 wide, is chosen as the film.
  const auto info = video_info_from_probe(text);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1280u);
  // Only the integer 1 marks cover art.
  for (const char* mark : {"1.0", "\"1\"", "2", "true"}) {
    const auto first = video_info_from_probe(
        std::string(R"({"streams":[{"codec_type":"video","width":600,"height":600,"disposition":{"attached_pic":)") +
        mark + "}}]}");
    ASSERT_TRUE(first) << mark;
    EXPECT_EQ(first->width, 600u) << mark;
  }
}

TEST(VideoInfoFromProbe, NoUsableVideoStreamGivesNothing) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "ffprobe says hello"},
      {"not an object", "[1,2]"},
      {"no streams", R"({"format":{}})"},
      {"streams not a list", R"({"streams":{}})"},
      {"empty streams", R"({"streams":[]})"},
      {"sound only", R"({"streams":[{"codec_type":"audio"}]})"},
      {"only cover art", R"({"streams":[{"codec_type":"video","width":1,"height":1,"disposition":{"attached_pic":1}}]})"},
      {"width as a float", R"({"streams":[{"codec_type":"video","width":1920.0,"height":1080}]})"},
      {"negative height", R"({"streams":[{"codec_type":"video","width":1920,"height":-1080}]})"},
      {"height as text", R"({"streams":[{"codec_type":"video","width":1920,"height":"1080"}]})"},
      {"no width", R"({"streams":[{"codec_type":"video","height":1080}]})"},
  };
  // Each of these inputs yields nullopt. They cover text that is no JSON object, streams missing,
  // not a list or empty, no video stream, only cover art, and a width or height that is not a
  // non-negative integer (1920.0 and "1080" included).
  for (const auto& [name, text] : cases) EXPECT_EQ(video_info_from_probe(text), std::nullopt) << name;
}

TEST(VideoInfoFromProbe, RecordsTheTracksAroundTheChosenStream) {
  struct Case {
    const char* name;
    std::string streams;  // the stream objects after the film's
    std::function<void(const VideoInfo&)> check;
    std::string format = "{}";  // the file's own description
  };
  // Each helper returns one stream object with a leading comma, ready to be appended to the list
  // after the film.
  const auto sound = [](const std::string& extra = "") {
    return R"(,{"codec_type":"audio","codec_name":"aac")" + extra + "}";
  };
  const auto subtitle = [](const std::string& codec, const std::string& extra = "") {
    return R"(,{"codec_type":"subtitle","codec_name":")" + codec + R"(")" + extra + "}";
  };
  const std::vector<Case> cases = {
      {"titles of sound and subtitle tracks in file order",
       sound() + sound(R"(,"tags":{"language":"vie","title":"Commentary"})") +
           subtitle("subrip", R"(,"tags":{"title":"Notes"})") + subtitle("ass") + subtitle("webvtt") +
           subtitle("mov_text"),
       [](const VideoInfo& v) {
         // Titles come from tags.title, one entry per track in file order, with nullopt where a
         // track has none. The subrip, ass, webvtt and mov_text tracks all count as kept
         // subtitles.
         EXPECT_EQ(v.audio_titles, (std::vector<std::optional<std::string>>{std::nullopt, "Commentary"}));
         EXPECT_EQ(v.subtitle_titles,
                   (std::vector<std::optional<std::string>>{"Notes", std::nullopt, std::nullopt, std::nullopt}));
         EXPECT_TRUE(v.has_audio);
         EXPECT_TRUE(v.not_carried.empty());
       }},
      {"what MP4 cannot hold and what the encoder does not keep, described",
       subtitle("hdmv_pgs_subtitle") + subtitle("dvd_subtitle") + subtitle("") +
           R"(,{"codec_type":"attachment","codec_name":"ttf","tags":{"filename":"DejaVu.ttf"}})"
           R"(,{"codec_type":"attachment"})"
           R"(,{"codec_type":"data","codec_name":"unknown","codec_tag_string":"tmcd"})"
           R"(,{"codec_type":"data","codec_name":"bin_data"})"
           R"(,{"codec_type":"data","codec_name":"bin_data","codec_tag_string":"gpmd"})"
           R"(,{"codec_type":"data","codec_name":"bin_data","codec_tag_string":"[0][0][0][0]"})"
           R"(,{"codec_type":"video","codec_name":"h264","width":640,"height":480})"
           R"(,{"width":1})",
       [](const VideoInfo& v) {
         // An empty codec name is written as unknown, and an attachment is named by its filename
         // tag. A second video stream that is no cover, and a stream with no codec_type, are also
         // listed as things MP4 cannot hold.
         EXPECT_EQ(v.not_carried,
                   (std::vector<std::string>{"picture subtitles (hdmv_pgs_subtitle)", "picture subtitles (dvd_subtitle)",
                                             "picture subtitles (unknown)", "an attachment (DejaVu.ttf)",
                                             "an attachment (unknown)", "a second video track (h264)",
                                             "a track of type unknown"}));
         // Timecode and other data tracks are listed as not kept. A data track is named by its
         // tag, or by its codec name when there is no tag or the tag is [0][0][0][0].
         EXPECT_EQ(v.not_kept, (std::vector<std::string>{"a timecode track", "a data track (bin_data)",
                                                         "a data track (gpmd)", "a data track (bin_data)"}));
         EXPECT_TRUE(v.subtitle_titles.empty());
       }},
      {"an MP4 chapter track goes along as chapters",
       R"(,{"codec_type":"data","codec_name":"bin_data","codec_tag_string":"text"})",
       [](const VideoInfo& v) {
         // A bin_data track tagged text lands in neither list.
         EXPECT_TRUE(v.not_carried.empty());
         EXPECT_TRUE(v.not_kept.empty());
       }},
      {"JPEG and PNG cover pictures after the film go along",
       R"(,{"codec_type":"audio"},{"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}})"
       R"(,{"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}})",
       [](const VideoInfo& v) {
         EXPECT_TRUE(v.not_carried.empty());
         // covers holds places among video streams with the film as 0. So the mjpeg and png
         // pictures are 1 and 2, though a sound stream sits between the film and them in the list.
         EXPECT_EQ(v.video_position, 0u);
         EXPECT_EQ(v.covers, (std::vector<uint32_t>{1, 2}));
       }},
      {"a cover picture beside a tag the cover's form of MP4 has no place for",
       R"(,{"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}})",
       [](const VideoInfo& v) {
         // With the format's major_brand "qt  " and a com.apple.quicktime tag present, the cover
         // is listed as not carried and left out of covers.
         EXPECT_EQ(v.not_carried,
                   std::vector<std::string>{"a cover picture together with the tag com.apple.quicktime.location.ISO6709"});
         EXPECT_TRUE(v.covers.empty());
       },
       R"({"tags":{"TITLE":"Hue","major_brand":"qt  ","com.apple.quicktime.location.ISO6709":"+16.4+107.6/"}})"},
      {"a cover picture beside tags that form knows",
       R"(,{"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}})",
       [](const VideoInfo& v) {
         EXPECT_TRUE(v.not_carried.empty());
         // Tags such as TITLE, creation_time and encoder do not stand in the cover's way.
         EXPECT_EQ(v.covers, std::vector<uint32_t>{1});
       },
       R"({"tags":{"TITLE":"Hue","creation_time":"2024-01-01T00:00:00Z","encoder":"Lavf"}})"},
      {"a cover picture MP4 cannot hold",
       R"(,{"codec_type":"video","codec_name":"gif","disposition":{"attached_pic":1}})",
       [](const VideoInfo& v) {
         // A gif cover is reported by its codec and left out of covers, while mjpeg and png covers
         // above go along.
         EXPECT_EQ(v.not_carried, std::vector<std::string>{"a cover picture (gif)"});
         EXPECT_TRUE(v.covers.empty());
       }},
      {"packets of the film", R"(,{"codec_type":"audio"})",
       [](const VideoInfo& v) { EXPECT_EQ(v.packets, 1499u); }},
  };
  for (const auto& c : cases) {
    // Every case shares this film at index 0, which states 1500 frames but 1499 read packets;
    // packets follows nb_read_packets.
    const std::string text = R"({"streams":[{"index":0,"codec_type":"video","width":1920,"height":1080,)"
                             R"("nb_frames":"1500","nb_read_packets":"1499"})" +
                             c.streams + R"(],"format":)" + c.format + "}";
    const auto info = video_info_from_probe(text);
    ASSERT_TRUE(info) << c.name;
    c.check(*info);
  }

  // Counts that say nothing, and the film behind cover art: mapped by its
  // place among the video streams, probed by its index.
  const auto behind_cover = video_info_from_probe(
      R"({"streams":[{"index":0,"codec_type":"audio"},)"
      R"({"index":1,"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,"disposition":{"attached_pic":1}},)"
      R"({"index":2,"codec_type":"video","width":1280,"height":720,"nb_frames":"0","nb_read_packets":"many"}]})");
  ASSERT_TRUE(behind_cover);
  // The film is position 1 among video streams but index 2 overall, behind the mjpeg cover at
  // position 0. A packet count of "many" gives no count at all.
  EXPECT_EQ(behind_cover->video_position, 1u);
  EXPECT_EQ(behind_cover->stream_index, 2u);
  EXPECT_EQ(behind_cover->packets, std::nullopt);
  EXPECT_TRUE(behind_cover->not_carried.empty());
  EXPECT_EQ(behind_cover->covers, std::vector<uint32_t>{0});
}

TEST(LostTracksReason, SaysWhatMp4CannotHoldAndWhatWouldBeLost) {
  struct Case {
    std::vector<std::string> not_carried;
    std::vector<std::string> not_kept;
    std::optional<std::string> want;
  };
  // Lists are joined with commas; beyond three items only the first three are named and the rest
  // counted, so five attachments end in "and 2 more". The not-carried part starts "MP4 cannot
  // hold", the not-kept part ends "would be lost", and both are joined with "; ". Two empty lists
  // give nullopt.
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt},
      {{"picture subtitles (hdmv_pgs_subtitle)"}, {}, "MP4 cannot hold picture subtitles (hdmv_pgs_subtitle)"},
      {{"an attachment (a.ttf)", "an attachment (b.ttf)", "an attachment (c.ttf)", "an attachment (d.ttf)",
        "an attachment (e.ttf)"},
       {},
       "MP4 cannot hold an attachment (a.ttf), an attachment (b.ttf), an attachment (c.ttf) and 2 more"},
      {{}, {"a timecode track"}, "a timecode track would be lost"},
      {{}, {"a timecode track", "a data track (gpmd)"}, "a timecode track, a data track (gpmd) would be lost"},
      {{"an attachment (a.ttf)"},
       {"a timecode track", "a data track (a)", "a data track (b)", "a data track (c)"},
       "MP4 cannot hold an attachment (a.ttf); a timecode track, a data track (a), a data track (b) and 1 more "
       "would be lost"},
  };
  for (const auto& c : cases) {
    VideoInfo info;
    info.not_carried = c.not_carried;
    info.not_kept = c.not_kept;
    // The expected text labels each failure, and value_or names the case with no reason.
    EXPECT_EQ(lost_tracks_reason(info), c.want) << c.want.value_or("nothing");
  }
}

// The expected value for damaged cases. The loops compare only the damaged flag when a case
// expects damage, so its other two fields are never checked.
const Hdr10Metadata kDamaged{std::nullopt, std::nullopt, true};

TEST(Hdr10MetadataFromFrames, MasteringDisplayAndLightLevelsInTheEncodersNotation) {
  // ffprobe states each value as a fraction. The expected notation counts chromaticities in
  // 50,000ths and luminance in 10,000ths, so 34000/50000 stays 34000 and 17/25 also becomes 34000.
  const std::string mastering =
      R"({"side_data_type":"Mastering display metadata","red_x":"34000/50000","red_y":"16000/50000",)"
      R"("green_x":"13250/50000","green_y":"34500/50000","blue_x":"7500/50000","blue_y":"3000/50000",)"
      R"("white_point_x":"15635/50000","white_point_y":"16450/50000","min_luminance":"1/10000",)"
      R"("max_luminance":"10000000/10000"})";
  const std::string light = R"({"side_data_type":"Content light level metadata","max_content":1000,"max_average":400})";
  // Puts the given side data entries into the first frame's side_data_list.
  const auto frames = [](const std::string& list) { return R"({"frames":[{"side_data_list":[)" + list + "]}]}"; };
  // Copies the good mastering entry and swaps each from text for its to text; every from must
  // occur in that text.
  const auto with = [&](std::vector<std::pair<std::string, std::string>> changes) {
    std::string text = mastering;
    for (const auto& [from, to] : changes) text.replace(text.find(from), from.size(), to);
    return text;
  };
  // One altered mastering entry followed by the good light levels, so damage in one part shows
  // even with the other intact.
  const auto damaged_with = [&](std::string_view from, std::string_view to) {
    return frames(with({{std::string(from), std::string(to)}}) + "," + light);
  };
  // Points are written green, blue, red, white point, then L(largest, least).
  const std::string display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";
  struct Case {
    const char* name;
    std::string text;
    Hdr10Metadata want;
  };
  // A white point of 25000 + 25000 sums to exactly 50000 and is allowed, while red 34000 + 16001
  // is damaged. The largest luminance may reach 100,000,000 and must exceed the least. Light
  // levels must be integers up to 10,000.
  const std::vector<Case> cases = {
      {"both", frames(mastering + "," + light), {display, "1000,400"}},
      {"other side data around them",
       frames(R"({"side_data_type":"H.26[45] User Data Unregistered SEI message"},)" + light + "," + mastering),
       {display, "1000,400"}},
      {"other denominators", frames(with({{R"("red_x":"34000/50000")", R"("red_x":"17/25")"}}) + "," +
                                    R"({"side_data_type":"Content light level metadata","max_content":0,"max_average":0})"),
       {display, "0,0"}},
      {"a chromaticity on the edge, a least luminance of 0",
       frames(with({{R"("white_point_x":"15635/50000")", R"("white_point_x":"25000/50000")"},
                    {R"("white_point_y":"16450/50000")", R"("white_point_y":"25000/50000")"},
                    {R"("min_luminance":"1/10000")", R"("min_luminance":"0/10000")"}})),
       {"G(13250,34500)B(7500,3000)R(34000,16000)WP(25000,25000)L(10000000,0)", std::nullopt}},
      // Each that is there but cannot be read whole, or states what no
      // display can be, damages the whole.
      {"a missing coordinate", damaged_with(R"("blue_y":"3000/50000",)", ""), kDamaged},
      {"luminance without primaries",
       frames(R"({"side_data_type":"Mastering display metadata","min_luminance":"1/10000","max_luminance":"10000000/10000"})"),
       kDamaged},
      {"a coordinate past 1", damaged_with(R"("red_x":"34000/50000")", R"("red_x":"60000/50000")"), kDamaged},
      {"a white point at (1, 1)",
       frames(with({{R"("white_point_x":"15635/50000")", R"("white_point_x":"50000/50000")"},
                    {R"("white_point_y":"16450/50000")", R"("white_point_y":"50000/50000")"}})),
       kDamaged},
      {"coordinates summing past 1", damaged_with(R"("red_y":"16000/50000")", R"("red_y":"16001/50000")"), kDamaged},
      {"a zero denominator", damaged_with(R"("red_x":"34000/50000")", R"("red_x":"1/0")"), kDamaged},
      {"a negative coordinate", damaged_with(R"("red_x":"34000/50000")", R"("red_x":"-1/50000")"), kDamaged},
      {"no number", damaged_with(R"("min_luminance":"1/10000")", R"("min_luminance":"nan/1")"), kDamaged},
      {"the least luminance above the largest",
       frames(with({{R"("min_luminance":"1/10000")", R"("min_luminance":"4294902783/10000")"},
                    {R"("max_luminance":"10000000/10000")", R"("max_luminance":"65537/10000")"}})),
       kDamaged},
      {"the least luminance past 31 bits, as the decoder gives it",
       damaged_with(R"("min_luminance":"1/10000")", R"("min_luminance":"-64513/10000")"), kDamaged},
      {"the least luminance equal to the largest",
       damaged_with(R"("min_luminance":"1/10000")", R"("min_luminance":"10000000/10000")"), kDamaged},
      {"the largest luminance past 32 bits",
       damaged_with(R"("max_luminance":"10000000/10000")", R"("max_luminance":"4294967296/10000")"), kDamaged},
      {"light levels as text",
       frames(mastering + R"(,{"side_data_type":"Content light level metadata","max_content":"1000","max_average":400})"),
       kDamaged},
      {"light level past 16 bits",
       frames(R"({"side_data_type":"Content light level metadata","max_content":70000,"max_average":400})"), kDamaged},
      // PQ ends at 10,000 cd/m²: what no screen can show is damaged.
      {"a largest luminance of 10,000 cd/m²",
       frames(with({{R"("max_luminance":"10000000/10000")", R"("max_luminance":"100000000/10000")"}})),
       {"G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(100000000,1)", std::nullopt}},
      {"a largest luminance of 10,001 cd/m²",
       damaged_with(R"("max_luminance":"10000000/10000")", R"("max_luminance":"100010000/10000")"), kDamaged},
      {"a largest luminance a step past 10,000 cd/m²",
       damaged_with(R"("max_luminance":"10000000/10000")", R"("max_luminance":"100000001/10000")"), kDamaged},
      {"light levels of 10,000 cd/m²",
       frames(R"({"side_data_type":"Content light level metadata","max_content":10000,"max_average":10000})"),
       {std::nullopt, "10000,10000"}},
      {"a largest light level of 10,001 cd/m²",
       frames(R"({"side_data_type":"Content light level metadata","max_content":10001,"max_average":400})"), kDamaged},
      {"an average light level of 10,001 cd/m²",
       frames(R"({"side_data_type":"Content light level metadata","max_content":10000,"max_average":10001})"),
       kDamaged},
      {"a light level of 65,536 cd/m²",
       frames(R"({"side_data_type":"Content light level metadata","max_content":1000,"max_average":65536})"), kDamaged},
      {"a damaged copy after a good one", frames(mastering + "," + with({{R"("red_x":"34000/50000")", R"("red_x":"1/0")"}})),
       {display, std::nullopt, true}},
      {"only the first frame counts", R"({"frames":[{},{"side_data_list":[)" + light + "]}]}", {}},
      {"no frames", R"({"frames":[]})", {}},
      {"not JSON", "Mastering display metadata", {}},
  };
  for (const auto& c : cases) {
    const Hdr10Metadata got = hdr10_metadata_from_frames(c.text);
    // Where damage is expected only the flag is checked, so the display given for a damaged copy
    // after a good one is not compared. Otherwise the whole value must match.
    if (c.want.damaged) EXPECT_TRUE(got.damaged) << c.name;
    else EXPECT_EQ(got, c.want) << c.name;
  }
}

// An HEVC prefix SEI unit in Annex B form holding one message, with the
// emulation-prevention bytes its payload needs.
std::string sei_unit(int type, const std::string& payload, bool four_byte_start = false) {
  // The message is its payload type, then its size, each as one 0xFF byte per whole 255 and then
  // the remainder. Type 137 is one byte, and 300 would be FF 2D. The payload and the 0x80 stop bit
  // follow.
  std::string body;
  for (int t = type; t >= 0; t -= 255) body.push_back(static_cast<char>(t >= 255 ? 0xFF : t));
  for (int n = static_cast<int>(payload.size()); n >= 0; n -= 255) body.push_back(static_cast<char>(n >= 255 ? 0xFF : n));
  body += payload;
  body.push_back(static_cast<char>(0x80));
  // After the start code comes the two-byte NAL header 4E 01, type 39, a prefix SEI.
  std::string unit = four_byte_start ? std::string("\0\0\0\1", 4) : std::string("\0\0\1", 3);
  unit += "\x4E\x01";
  // After two zero bytes, any byte from 0 to 3 gets a 0x03 inserted before it, and the zero count
  // restarts. So a payload's 00 00 00 01 is written 00 00 03 00 01.
  int zeros = 0;
  for (const char c : body) {
    if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
      unit.push_back(3);
      zeros = 0;
    }
    unit.push_back(c);
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return unit;
}

std::string be(uint64_t v, int bytes) {
  std::string out;
  // Writes the low bytes of v, most significant first; be(1000, 2) is 03 E8.
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return out;
}

// A mastering display colour volume payload: green, blue, red, white
// point, the largest and the least luminance.
std::string mastering_payload(std::array<std::pair<uint16_t, uint16_t>, 4> points, uint32_t most, uint32_t least) {
  // Sixteen bytes of coordinates and eight of luminance, 24 in all, the size a display message
  // must have.
  std::string p;
  for (const auto& [x, y] : points) p += be(x, 2) + be(y, 2);
  return p + be(most, 4) + be(least, 4);
}

// The same points as the display string, in green, blue, red, white point order.
constexpr std::array<std::pair<uint16_t, uint16_t>, 4> kPoints = {
    std::pair<uint16_t, uint16_t>{13250, 34500}, {7500, 3000}, {34000, 16000}, {15635, 16450}};

// The SEI units of an HEVC stream's first frame, as x265 wrote them for a
// clip with mastering display G(13250,34500)B(7500,3000)R(34000,16000)
// WP(15635,16450)L(10000000,1) and light levels 1000,400 (the least
// luminance's zeros carry an emulation-prevention byte), and crafted ones.
TEST(Hdr10MetadataFromSei, TheEncodersUnitsAndBrokenOnes) {
  const auto bytes = [](std::initializer_list<int> list) {
    std::string out;
    for (const int b : list) out.push_back(static_cast<char>(b));
    return out;
  };
  const std::string light = bytes({0, 0, 0, 1, 0x4E, 0x01, 0x90, 0x04, 0x03, 0xE8, 0x01, 0x90, 0x80});
  const std::string mastering =
      bytes({0, 0, 0, 1, 0x4E, 0x01, 0x89, 0x18, 0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8, 0x84, 0xD0,
             0x3E, 0x80, 0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x03, 0x00, 0x01, 0x80});
  // These checks tie sei_unit to the bytes x265 wrote, including the 03 before the least
  // luminance's last 00 01. The crafted units below therefore share the real framing.
  ASSERT_EQ(sei_unit(137, mastering_payload(kPoints, 10'000'000, 1), true), mastering);
  ASSERT_EQ(sei_unit(144, be(1000, 2) + be(400, 2), true), light);
  // A user-data SEI (type 5) as x265 writes its version text.
  const std::string user_data = bytes({0, 0, 1, 0x4E, 0x01, 0x05, 0x04, 0x2C, 0xA2, 0xDE, 0x09, 0x80});
  const std::string display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";
  std::string cut = mastering;
  cut.resize(cut.size() - 6);  // the payload says 24 bytes; fewer follow
  std::string past_one = mastering;
  past_one[12] = static_cast<char>(0xC4);  // blue x 50252: beyond 1.0
  std::string suffix_unit = light;
  suffix_unit[4] = 0x50;  // type 40: a suffix SEI, not read
  // Copies kPoints with the point at k replaced.
  const auto points_with = [](size_t k, uint16_t x, uint16_t y) {
    auto points = kPoints;
    points[k] = {x, y};
    return points;
  };
  const std::string good = mastering_payload(kPoints, 10'000'000, 1);
  struct Case {
    const char* name;
    std::string stream;
    Hdr10Metadata want;
  };
  // Only the first light message counts, so a later one saying 1 and 2 is ignored. A type 5
  // message stating 32 bytes with fewer present is passed over, but an HDR10 message of the wrong
  // size, cut short, or with a size such as FF FF 10 (526) beyond its unit is damaged.
  const std::vector<Case> cases = {
      {"both, as written", light + mastering, {display, "1000,400"}},
      {"other messages around them", user_data + mastering + user_data + light, {display, "1000,400"}},
      {"the first of each counts", mastering + light + bytes({0, 0, 1, 0x4E, 0x01, 0x90, 0x04, 0, 1, 0, 2, 0x80}),
       {display, "1000,400"}},
      {"a chromaticity on the edge, a least luminance of 0",
       sei_unit(137, mastering_payload(points_with(3, 25000, 25000), 10'000'000, 0)),
       {"G(13250,34500)B(7500,3000)R(34000,16000)WP(25000,25000)L(10000000,0)", std::nullopt}},
      {"a suffix unit", suffix_unit, {}},
      {"another message cut short", bytes({0, 0, 1, 0x4E, 0x01, 0x05, 0x20, 0x2C, 0x80}) + light,
       {std::nullopt, "1000,400"}},
      {"only start codes", bytes({0, 0, 1, 0, 0, 1}), {}},
      {"nothing", "", {}},
      // Each that is there but cannot be read whole, or states what no
      // display can be, damages the whole.
      {"a payload cut short", cut + light, kDamaged},
      {"a display message too long", sei_unit(137, good + std::string(1, '\x01')) + light, kDamaged},
      {"a display message too short", sei_unit(137, good.substr(0, 23)), kDamaged},
      {"a light level message too long", mastering + sei_unit(144, be(1000, 2) + be(400, 2) + "\x01"), kDamaged},
      {"a light level message too short", mastering + sei_unit(144, be(1000, 2)), kDamaged},
      {"a light level size beyond the unit", bytes({0, 0, 1, 0x4E, 0x01, 0x90, 0xFF, 0xFF, 0x10, 0x80}), kDamaged},
      {"a coordinate past 1", past_one, kDamaged},
      {"a white point at (1, 1)", sei_unit(137, mastering_payload(points_with(3, 50000, 50000), 10'000'000, 1)),
       kDamaged},
      {"coordinates summing past 1", sei_unit(137, mastering_payload(points_with(2, 34000, 16001), 10'000'000, 1)),
       kDamaged},
      {"the least luminance above the largest", sei_unit(137, mastering_payload(kPoints, 65537, 4294902783u)),
       kDamaged},
      {"the least luminance equal to the largest", sei_unit(137, mastering_payload(kPoints, 50, 50)), kDamaged},
      // PQ ends at 10,000 cd/m² (the luminance counts in 0.0001 cd/m²).
      {"a largest luminance of 10,000 cd/m²", sei_unit(137, mastering_payload(kPoints, 100'000'000, 1)),
       {"G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(100000000,1)", std::nullopt}},
      {"a largest luminance of 10,001 cd/m²", sei_unit(137, mastering_payload(kPoints, 100'010'000, 1)), kDamaged},
      {"a largest luminance a step past 10,000 cd/m²", sei_unit(137, mastering_payload(kPoints, 100'000'001, 1)),
       kDamaged},
      {"429,496 cd/m²", sei_unit(137, mastering_payload(kPoints, 4'294'960'000u, 1)), kDamaged},
      {"light levels of 10,000 cd/m²", sei_unit(144, be(10000, 2) + be(10000, 2)), {std::nullopt, "10000,10000"}},
      {"a largest light level of 10,001 cd/m²", sei_unit(144, be(10001, 2) + be(400, 2)), kDamaged},
      {"an average light level of 10,001 cd/m²", sei_unit(144, be(10000, 2) + be(10001, 2)), kDamaged},
      {"a damaged copy after a good one",
       mastering + sei_unit(137, mastering_payload(kPoints, 1, 2)), {display, std::nullopt, true}},
  };
  for (const auto& c : cases) {
    // The same check as for frames: damage compares the flag alone, and any other result must
    // match whole.
    const Hdr10Metadata got = hdr10_metadata_from_sei(c.stream);
    if (c.want.damaged) EXPECT_TRUE(got.damaged) << c.name;
    else EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(JsonValueAsF64, NumbersAndDecimalTexts) {
  // Integers become doubles, even the largest unsigned 64-bit value. Text must be a whole decimal
  // number with an optional sign, with no spaces, units or hex prefix.
  EXPECT_EQ(json_value_as_f64(json(5)), 5.0);
  EXPECT_EQ(json_value_as_f64(json(-5)), -5.0);
  EXPECT_EQ(json_value_as_f64(json(18446744073709551615ull)), 18446744073709551615.0);
  EXPECT_EQ(json_value_as_f64(json("2.5e3")), 2500.0);
  EXPECT_EQ(json_value_as_f64(json("+7")), 7.0);
  EXPECT_EQ(json_value_as_f64(json(" 7")), std::nullopt);
  EXPECT_EQ(json_value_as_f64(json("7 kb/s")), std::nullopt);
  EXPECT_EQ(json_value_as_f64(json("")), std::nullopt);
  EXPECT_EQ(json_value_as_f64(json("0x10")), std::nullopt);
  EXPECT_EQ(json_value_as_f64(json(true)), std::nullopt);
  EXPECT_EQ(json_value_as_f64(json(nullptr)), std::nullopt);
  // Not-a-number and infinity are no lengths or rates, however spelled.
  for (const char* text : {"nan", "NaN", "-nan", "inf", "-inf", "+inf", "Infinity", "nan(123)", "1e400"})
    EXPECT_EQ(json_value_as_f64(json(text)), std::nullopt) << text;
  // Non-finite values are refused whether they come as text or as a JSON number.
  EXPECT_EQ(json_value_as_f64(json(INFINITY)), std::nullopt);
  EXPECT_EQ(json_value_as_f64(json(NAN)), std::nullopt);
}

TEST(VideoInfoFromProbe, ALengthOrRateThatIsNoNumberFallsBack) {
  // Neither duration is finite, so the duration falls to 0, and neither rate yields a finite
  // number, so fps is 30. A stream duration of -nan is refused, and the format's 12.5 is used
  // instead.
  const auto info = video_info_from_probe(
      doc(R"("duration":"nan","avg_frame_rate":"inf/1","r_frame_rate":"nan/1")", "", R"({"duration":"inf"})"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->duration, 0.0);
  EXPECT_EQ(info->fps, 30.0);
  const auto from_format = video_info_from_probe(doc(R"("duration":"-nan")"));
  ASSERT_TRUE(from_format);
  EXPECT_EQ(from_format->duration, 12.5);
}

// ---- the real ffprobe -------------------------------------------------------

CompressEngine real_engine() { return {"/usr/bin/ffmpeg", "/usr/bin/ffprobe"}; }

TEST(ProbeVideo, DescribesRealClips) {
  TempDir dir;
  const auto with_sound = make_clip(dir / "sound.mov", {.width = 320, .height = 240, .seconds = 2, .rate = 25});
  const auto silent = make_clip(dir / "silent.mkv", {.width = 176, .height = 144, .seconds = 1, .audio = false});
  const auto hdr = make_clip(dir / "hdr.mp4", {.width = 320, .height = 240, .seconds = 1, .audio = false, .hdr = true});
  const auto rotated = make_clip(dir / "rotated.mp4", {.seconds = 1, .rotate = 90});

  // std::get throws if the probe returned its failure text, so a failed probe ends the case here.
  const auto a = std::get<VideoInfo>(probe_video(real_engine(), with_sound.string()));
  EXPECT_EQ(a.width, 320u);
  EXPECT_EQ(a.height, 240u);
  EXPECT_NEAR(a.duration, 2.0, 0.1);
  EXPECT_DOUBLE_EQ(a.fps, 25);
  EXPECT_TRUE(a.video_bitrate);
  EXPECT_TRUE(a.has_audio);
  EXPECT_FALSE(a.hdr);

  const auto b = std::get<VideoInfo>(probe_video(real_engine(), silent.string()));
  EXPECT_EQ(b.width, 176u);
  EXPECT_FALSE(b.has_audio);
  // Matroska states no stream duration; the container's is taken.
  EXPECT_NEAR(b.duration, 1.0, 0.1);

  const auto c = std::get<VideoInfo>(probe_video(real_engine(), hdr.string()));
  EXPECT_TRUE(c.hdr);
  EXPECT_EQ(c.color_primaries, "bt2020");
  EXPECT_EQ(c.color_transfer, "smpte2084");
  EXPECT_EQ(c.color_space, "bt2020nc");

  // The size is the stored one; the display rotation plays no part.
  const auto d = std::get<VideoInfo>(probe_video(real_engine(), rotated.string()));
  EXPECT_EQ(d.width, 320u);
  EXPECT_EQ(d.height, 240u);
}

// An HEVC clip's side data is read from its SEI units; for a clip without
// them the first frame is decoded, which finds nothing either. The same by
// path and by descriptor.
TEST(ReadHdr10Metadata, RealHevcClipsWithAndWithoutMasteringData) {
  TempDir dir;
  const auto with = make_clip(dir / "with.mp4", {.width = 320, .height = 240, .seconds = 1, .audio = false,
                                                 .hdr = true, .mastering = true});
  const auto without = make_clip(dir / "without.mkv",
                                 {.width = 320, .height = 240, .seconds = 1, .audio = false, .hdr = true});
  // Each clip is read once by path, with descriptor -1, and once through an open descriptor, and
  // both rounds must give the same values.
  for (const bool by_descriptor : {false, true}) {
    for (const auto& [clip, display, light] :
         {std::tuple{with, std::optional<std::string>(test::kMasterDisplay), std::optional<std::string>(test::kMaxCll)},
          std::tuple{without, std::optional<std::string>(), std::optional<std::string>()}}) {
      const Fd fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
      const int given = by_descriptor ? fd.get() : -1;
      VideoInfo info = std::get<VideoInfo>(probe_video(real_engine(), clip.string(), given));
      ASSERT_EQ(info.codec, "hevc");
      // The values are written into info. The clip without mastering data must leave both
      // master_display and max_cll unset after the frame is decoded too.
      EXPECT_EQ(read_hdr10_metadata(real_engine(), clip.string(), info, given), std::nullopt);
      EXPECT_EQ(info.master_display, display) << clip << " " << by_descriptor;
      EXPECT_EQ(info.max_cll, light) << clip << " " << by_descriptor;
    }
  }
}

// SEI units that say the HDR10 data is damaged settle it: the first frame
// is not decoded, whose decoder would pass over a message cut short and
// find nothing. Units that hold none send it to the decoder.
TEST(ReadHdr10Metadata, DamagedSeiUnitsAreNotDecodedAgain) {
  TempDir dir;
  const auto units = dir / "units";
  const auto frames = dir / "frames.log";
  // The encoder writes the units file into the file it is given last; the
  // probe notes each decoding of a frame and finds no side data.
  const auto ffmpeg = write_script(dir / "ffmpeg", "#!/bin/sh\nfor out; do :; done\ncat '" + units.string() +
                                                        "' > \"$out\"\n");
  const auto ffprobe = write_script(dir / "ffprobe", "#!/bin/sh\necho \"$*\" >> '" + frames.string() +
                                                          "'\necho '{\"frames\":[{\"side_data_list\":[]}]}'\n");
  const CompressEngine engine{ffmpeg.string(), ffprobe.string()};
  // Keeps 20 bytes of the unit: seven bytes of framing and 13 of a payload stated as 24.
  const std::string cut = sei_unit(137, mastering_payload(kPoints, 10'000'000, 1)).substr(0, 20);
  struct Case {
    const char* name;
    std::string units;
    bool damaged;
    bool decoded;
  };
  // The two damaged cases must leave no record of a decoding. The case with only a type 5 message
  // must reach the decoder, which finds no side data either.
  for (const auto& c : {Case{"a display message cut short", cut, true, false},
                        Case{"a light level message too long", sei_unit(144, be(1, 2) + be(2, 2) + "\x01"), true, false},
                        Case{"no HDR10 message", sei_unit(5, "x265"), false, true}}) {
    write_file(units, c.units);
    // The log is removed first, so its existence reflects only this case's calls.
    std::filesystem::remove(frames);
    VideoInfo info;
    info.codec = "hevc";
    // The path is only passed on; neither script here reads it.
    EXPECT_EQ(read_hdr10_metadata(engine, "/videos/a.mp4", info), std::nullopt) << c.name;
    EXPECT_EQ(info.hdr10_damaged, c.damaged) << c.name;
    EXPECT_EQ(info.master_display, std::nullopt) << c.name;
    EXPECT_EQ(std::filesystem::exists(frames), c.decoded) << c.name;
  }
}

TEST(ProbeVideo, FailuresCarryTheirTexts) {
  TempDir dir;
  const auto sound_only = make_audio_only(dir / "song.m4a");
  const auto garbage = write_file(dir / "garbage.mp4", std::string(4096, 'x'));
  EXPECT_EQ(std::get<std::string>(probe_video(real_engine(), sound_only.string())), "probe: no video stream");
  const std::string garbage_failure = std::get<std::string>(probe_video(real_engine(), garbage.string()));
  // For a file no probe can read, the text names the file.
  EXPECT_NE(garbage_failure.find("garbage.mp4"), std::string::npos) << garbage_failure;

  const auto silent_failure = write_script(dir / "quiet-ffprobe", "#!/bin/sh\nexit 1\n");
  const auto chatty = write_script(dir / "chatty-ffprobe", "#!/bin/sh\necho '  first' >&2\necho 'last  ' >&2\nexit 1\n");
  const auto killed = write_script(dir / "killed-ffprobe", "#!/bin/sh\necho 'dying' >&2\nkill -9 $$\n");
  const auto nonsense = write_script(dir / "nonsense-ffprobe", "#!/bin/sh\necho '{\"streams\":[]}'\n");
  // Pairs the installed ffmpeg with the given ffprobe.
  const auto at = [&](const fs::path& p) { return CompressEngine{"/usr/bin/ffmpeg", p.string()}; };
  // A failing ffprobe's text is its whole standard error, trimmed at both ends with the inner line
  // break kept. It is empty when nothing was written, and a killed ffprobe still gives what it
  // wrote. Output that parses but lists no streams counts as no video stream.
  EXPECT_EQ(std::get<std::string>(probe_video(at(silent_failure), "/x.mp4")), "");
  EXPECT_EQ(std::get<std::string>(probe_video(at(chatty), "/x.mp4")), "first\nlast");
  EXPECT_EQ(std::get<std::string>(probe_video(at(killed), "/x.mp4")), "dying");
  EXPECT_EQ(std::get<std::string>(probe_video(at(nonsense), "/x.mp4")), "probe: no video stream");
  const auto missing = dir / "no-ffprobe";
  // A program that cannot be found is reported as its path followed by the system's error text.
  EXPECT_EQ(std::get<std::string>(probe_video(at(missing), "/x.mp4")),
            missing.string() + ": No such file or directory");
}

TEST(ProbeVideo, PassesItsArgumentsAndThePathAsOneArgument) {
  TempDir dir;
  const auto args_file = dir / "args";
  const auto recorder = write_script(dir / "ffprobe", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                          args_file.string() + "'\nexit 1\n");
  // The path holds spaces, a semicolon and $(x). The recorded arguments show it arrives unsplit
  // and unexpanded, after the six fixed options, while ffprobe's failing exit is ignored.
  probe_video({"/usr/bin/ffmpeg", recorder.string()}, "/home/u/My Videos/a;b $(x).mp4");
  EXPECT_EQ(read_file(args_file),
            "-v\nerror\n-print_format\njson\n-show_streams\n-show_format\n/home/u/My Videos/a;b $(x).mp4\n");
}

}  // namespace
}  // namespace clarn
