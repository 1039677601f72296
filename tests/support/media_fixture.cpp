/*
 * Makes test media in three ways. Clips come from ffmpeg's lavfi pattern and tone sources. Photos
 * are encoded by libvips from a pixel buffer built out of a PhotoSpec. Exif, JPEG APP1 and PNG
 * bytes are assembled by hand with put_u16, put_u32 and crc32. decode_photo reads a file back into
 * per-pixel samples for comparison. Each ffmpeg or libvips failure throws std::runtime_error
 * carrying the tool's message, and libvips is started once per process before first use.
 */
#include "media_fixture.h"

#include <vips/vips.h>

#include <array>
#include <stdexcept>

#include "test_support.h"

namespace clarn::test {

namespace {

void run_ffmpeg_or_throw(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = run_process(argv);
  // ffmpeg runs with -v error and -y, so r.err holds only its errors, and an existing output is
  // overwritten.
  if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed making a test clip: " + r.err);
}

// std::to_string prints six decimals, so 2 seconds becomes "2.000000".
std::string seconds_text(double s) { return std::to_string(s); }

void ensure_vips() {
  // The static is set on the first call only; if starting failed, every later call throws too.
  static const bool ok = VIPS_INIT("clarn-tests") == 0;
  if (!ok) throw std::runtime_error("libvips did not start");
}

std::string vips_failure(const std::string& what) {
  // The buffer is cleared after reading, so a later failure's message does not carry this one's
  // text.
  std::string text = what + ": " + vips_error_buffer();
  vips_error_clear();
  return text;
}

std::array<uint8_t, 4> default_pixel(int x, int y) {
  // The casts wrap modulo 256, so x = 40 gives 280, which is stored as 24.
  return {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x + y) * 3), 200};
}

void put_u16(std::string& out, uint16_t v, bool little) {
  if (little) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  } else {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
  }
}

void put_u32(std::string& out, uint32_t v, bool little) {
  if (little) {
    put_u16(out, v & 0xFFFF, true);
    put_u16(out, v >> 16, true);
  } else {
    put_u16(out, v >> 16, false);
    put_u16(out, v & 0xFFFF, false);
  }
}

uint32_t crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // Subtracting the low bit from zero gives all ones when the bit is set and zero otherwise, so
    // the constant is applied only to odd values.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

fs::path make_clip(const fs::path& path, const ClipSpec& spec) {
  fs::create_directories(path.parent_path());
  const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
  // With a rotation, the clip is first encoded to a side file (e.g. a.mp4.unrotated.mp4). That
  // file is then stream-copied into path with the rotation tag and removed.
  const fs::path target = spec.rotate ? fs::path(path.string() + ".unrotated" + path.extension().string()) : path;
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=" + std::to_string(spec.rate) +
                                       ":duration=" + seconds_text(spec.seconds)};
  if (spec.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=" + seconds_text(spec.seconds)});
  if (spec.hdr) {
    std::string params = "log-level=error";
    // On the HDR path, quality matters only as "1", which makes libx265 lossless; otherwise
    // quality goes to mpeg4 as -q:v.
    if (spec.quality == "1") params += ":lossless=1";
    if (spec.mastering)
      params += ":hdr10=1:master-display=" + spec.master_display + ":max-cll=" + spec.max_cll;
    args.insert(args.end(), {"-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params", params,
                             "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"});
  } else {
    args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", spec.quality});
  }
  if (spec.audio) args.insert(args.end(), {"-c:a", "aac"});
  args.push_back(target.string());
  run_ffmpeg_or_throw(args);
  if (spec.rotate) {
    run_ffmpeg_or_throw({"-i", target.string(), "-c", "copy", "-metadata:s:v:0",
                         "rotate=" + std::to_string(spec.rotate), path.string()});
    fs::remove(target);
  }
  return path;
}

void make_with_ffmpeg(const std::vector<std::string>& args) { run_ffmpeg_or_throw(args); }

fs::path make_variable_rate_clip(const fs::path& path, const std::vector<int>& rates, const std::string& quality,
                                 int seconds) {
  fs::create_directories(path.parent_path());
  std::string graph, inputs;
  // Each rate becomes one labelled pattern segment ([p0], [p1], ...) on a millisecond time base,
  // so concat can join them. For example, rates {10, 30} with seconds 1 give 10 frames, then 30.
  // passthrough keeps each frame's own time rather than resampling to one rate.
  for (size_t i = 0; i < rates.size(); ++i) {
    const std::string label = "[p" + std::to_string(i) + "]";
    graph += "testsrc2=size=160x120:rate=" + std::to_string(rates[i]) + ":duration=" + std::to_string(seconds) + ",settb=1/1000" + label + ";";
    inputs += label;
  }
  graph += inputs + "concat=n=" + std::to_string(rates.size()) + ":v=1:a=0,settb=1/1000[v]";
  run_ffmpeg_or_throw({"-filter_complex", graph, "-map", "[v]", "-c:v", "mpeg4", "-q:v", quality, "-enc_time_base",
                       "1/1000", "-fps_mode", "passthrough", path.string()});
  return path;
}

fs::path make_audio_only(const fs::path& path, double seconds) {
  fs::create_directories(path.parent_path());
  run_ffmpeg_or_throw({"-f", "lavfi", "-i", "sine=duration=" + seconds_text(seconds), "-c:a", "aac", path.string()});
  return path;
}

std::string photo_bytes(const PhotoSpec& spec) {
  ensure_vips();
  const auto pixel = spec.pixel ? spec.pixel : default_pixel;
  // One or two bands mean grey, and two or four carry alpha, so only the needed parts of each
  // pixel colour are written, in band order.
  const bool grey = spec.bands <= 2;
  const bool alpha = spec.bands == 2 || spec.bands == 4;
  const size_t samples = size_t(spec.width) * size_t(spec.height) * size_t(spec.bands);
  std::vector<uint8_t> bytes8;
  std::vector<uint16_t> bytes16;
  if (spec.sixteen_bit) bytes16.reserve(samples);
  else bytes8.reserve(samples);
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x) {
      const auto p = pixel(x, y);
      std::vector<uint8_t> values;
      if (grey) values.push_back(p[0]);
      else values.insert(values.end(), {p[0], p[1], p[2]});
      if (alpha) values.push_back(p[3]);
      for (uint8_t v : values) {
        // Scaling by 257 maps 8-bit onto 16-bit exactly: 255 becomes 65535 and 1 becomes 257.
        if (spec.sixteen_bit) bytes16.push_back(static_cast<uint16_t>(v * 257));
        else bytes8.push_back(v);
      }
    }
  const void* data = spec.sixteen_bit ? static_cast<const void*>(bytes16.data()) : bytes8.data();
  const size_t length = spec.sixteen_bit ? bytes16.size() * 2 : bytes8.size();
  // The length is in bytes, so 16-bit data counts twice its samples. The pixels are copied into
  // the image, so the local vectors can go when this returns.
  VipsImage* raw = vips_image_new_from_memory_copy(data, length, spec.width, spec.height, spec.bands,
                                                   spec.sixteen_bit ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  if (!raw) throw std::runtime_error(vips_failure("image from memory"));
  VipsInterpretation interpretation = grey ? (spec.sixteen_bit ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                           : (spec.sixteen_bit ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  VipsImage* image = nullptr;
  // The copy only sets the interpretation, so the savers treat the bands as grey or colour at 8 or
  // 16 bits.
  const int copied = vips_copy(raw, &image, "interpretation", interpretation, nullptr);
  g_object_unref(raw);
  if (copied != 0) throw std::runtime_error(vips_failure("copy"));
  void* out = nullptr;
  size_t out_length = 0;
  int rc = -1;
  switch (spec.codec) {
    case PhotoCodec::Jpeg: rc = vips_jpegsave_buffer(image, &out, &out_length, "Q", 90, "strip", TRUE, nullptr); break;
    case PhotoCodec::Png:
      rc = vips_pngsave_buffer(image, &out, &out_length, "bitdepth", spec.sixteen_bit ? 16 : 8, "strip", TRUE,
                               nullptr);
      break;
    case PhotoCodec::Tiff: rc = vips_tiffsave_buffer(image, &out, &out_length, "strip", TRUE, nullptr); break;
    case PhotoCodec::Webp:
      rc = vips_webpsave_buffer(image, &out, &out_length, "lossless", TRUE, "strip", TRUE, nullptr);
      break;
  }
  g_object_unref(image);
  if (rc != 0) throw std::runtime_error(vips_failure("save"));
  // The saver's buffer belongs to glib, so it is copied into the string and released with g_free.
  std::string encoded(static_cast<const char*>(out), out_length);
  g_free(out);
  return encoded;
}

fs::path make_photo(const fs::path& path, const PhotoSpec& spec) {
  return write_file(path, photo_bytes(spec));
}

std::string exif_block(bool little_endian, const std::vector<ExifEntry>& entries, size_t padding) {
  std::string out = little_endian ? "II" : "MM";
  put_u16(out, 42, little_endian);
  // IFD0 begins right after the eight-byte header; with one entry the block is 8 + 2 + 12 + 4 = 26
  // bytes before padding.
  put_u32(out, 8, little_endian);
  put_u16(out, static_cast<uint16_t>(entries.size()), little_endian);
  for (const auto& e : entries) {
    put_u16(out, e.tag, little_endian);
    put_u16(out, e.type, little_endian);
    put_u32(out, e.count, little_endian);
    // A SHORT value sits in the first two bytes of the field.
    if (e.type == 3 && e.count == 1) {
      put_u16(out, static_cast<uint16_t>(e.value), little_endian);
      put_u16(out, 0, little_endian);
    } else {
      put_u32(out, e.value, little_endian);
    }
  }
  put_u32(out, 0, little_endian);  // no next directory
  out.append(padding, '\0');
  return out;
}

ExifEntry orientation_entry(uint16_t value) { return {274, 3, 1, value}; }

std::string with_app1(std::string_view jpeg, std::string_view payload) {
  std::string out = "\xFF\xD8\xFF\xE1";
  // The length counts its own two bytes and is written big-endian, so a 26-byte payload gives 00
  // 1C. substr(2) drops the input's SOI, since one is already written.
  const size_t length = payload.size() + 2;
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length & 0xFF));
  out.append(payload);
  out.append(jpeg.substr(2));
  return out;
}

std::vector<JpegSegment> jpeg_segments(std::string_view jpeg) {
  std::vector<JpegSegment> segments;
  size_t i = 2;
  // Reading starts after SOI. It stops at a byte that is not 0xFF, at a length below 2 or one
  // running past the end, or at the start of scan, which is kept as the last segment.
  while (i + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[i]) == 0xFF) {
    const auto marker = static_cast<uint8_t>(jpeg[i + 1]);
    const size_t length = size_t(static_cast<uint8_t>(jpeg[i + 2])) << 8 | static_cast<uint8_t>(jpeg[i + 3]);
    if (length < 2 || i + 2 + length > jpeg.size()) break;
    segments.push_back({marker, std::string(jpeg.substr(i + 4, length - 2))});
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return segments;
}

DecodedPhoto decode_photo(const fs::path& path) {
  ensure_vips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) throw std::runtime_error(vips_failure("decode " + path.string()));
  // The pixels are decoded into memory once. The shared pointer captured by `at` keeps the image
  // alive as long as any copy of it exists.
  VipsImage* memory = vips_image_copy_memory(image);
  g_object_unref(image);
  if (!memory) throw std::runtime_error(vips_failure("decode " + path.string()));
  std::shared_ptr<VipsImage> held(memory, [](VipsImage* i) { g_object_unref(i); });
  DecodedPhoto decoded;
  decoded.width = memory->Xsize;
  decoded.height = memory->Ysize;
  decoded.bands = memory->Bands;
  decoded.at = [held](int x, int y) {
    double* values = nullptr;
    int n = 0;
    if (vips_getpoint(held.get(), &values, &n, x, y, nullptr) != 0) throw std::runtime_error(vips_failure("getpoint"));
    // getpoint returns doubles, which are truncated to ints here.
    std::vector<int> out(values, values + n);
    g_free(values);
    return out;
  };
  return decoded;
}

std::string png_header_only(uint32_t width, uint32_t height) {
  std::string ihdr = "IHDR";
  put_u32(ihdr, width, false);
  put_u32(ihdr, height, false);
  ihdr.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string out = "\x89PNG\r\n\x1a\n";
  // The length 13 counts only IHDR's data; each CRC covers the chunk type and data but not the
  // length.
  put_u32(out, 13, false);
  out += ihdr;
  put_u32(out, crc32(ihdr), false);
  // A scrap of picture data: readers want one before the end.
  put_u32(out, 2, false);
  out += "IDAT\x78\x9c";
  put_u32(out, crc32("IDAT\x78\x9c"), false);
  // IEND has no data, so its length is 0 and its CRC covers only the type.
  put_u32(out, 0, false);
  out += "IEND";
  put_u32(out, crc32("IEND"), false);
  return out;
}

}  // namespace clarn::test
