/*
 * Starts libvips once per process, keeps the start's error text for every later caller, and hands
 * out a session object that holds one process-wide mutex for its whole life. A caller builds a
 * VipsSession, checks start_error(), opens a descriptor, and reads error_text() while still
 * holding the session, so the error text it gets belongs to its own operation.
 */
#include "compress/vips_session.h"

#include "text_trim.h"

namespace clarn {

namespace {

std::mutex& vips_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string> start_vips() {
  if (VIPS_INIT("clarn") != 0) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    return "the image library could not start: " + text;
  }
  vips_cache_set_max(0);
  // Only the loaders of the four accepted formats may ever run, whatever a
  // file claims to be.
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* name : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadTiff", "VipsForeignLoadWebp"})
    vips_operation_block_set(name, FALSE);
  return std::nullopt;
}

const std::optional<std::string>& started() {
  // A function-local static runs start_vips exactly once, even when it fails; a failed start is
  // never retried, and its text stays the answer.
  static const std::optional<std::string> error = start_vips();
  return error;
}

}  // namespace

VipsSession::VipsSession() : lock_(vips_mutex()) {
  // Only after a good start are leftover errors from earlier uses cleared, so each session begins
  // with an empty buffer.
  if (!started()) vips_error_clear();
}

const std::optional<std::string>& VipsSession::start_error() const { return started(); }

VipsImageRef VipsSession::open(int fd, ImageFormat format) {
  VipsRef<VipsSource> source(vips_source_new_from_descriptor(fd));
  if (!source) return {};
  VipsImageRef image;
  VipsImage** out = image.out();
  // Sequential access: one pass from top to bottom keeps memory low.
  const auto access = VIPS_ACCESS_SEQUENTIAL;
  const auto fail_on = VIPS_FAIL_ON_TRUNCATED;
  int rc = -1;
  switch (format) {
    case ImageFormat::Jpeg:
      rc = vips_jpegload_source(source.get(), out, "access", access, "fail_on", fail_on, nullptr);
      break;
    case ImageFormat::Png:
      rc = vips_pngload_source(source.get(), out, "access", access, "fail_on", fail_on, nullptr);
      break;
    case ImageFormat::Tiff:
      rc = vips_tiffload_source(source.get(), out, "access", access, "fail_on", fail_on, nullptr);
      break;
    case ImageFormat::Webp:
      rc = vips_webpload_source(source.get(), out, "access", access, "fail_on", fail_on, nullptr);
      break;
    default:
      // rc stays -1, and this message gives error_text() a reason.
      vips_error("clarn", "%s", "no decoder for this format");
      break;
  }
  // Drops anything the loader left in `out`, so a nonzero rc always yields an empty reference.
  if (rc != 0) image.reset();
  return image;
}

std::string VipsSession::error_text() const {
  std::string text = vips_error_buffer();
  vips_error_clear();
  // One line: the library's messages joined.
  std::string joined;
  size_t start = 0;
  // `<=` lets the last piece be read even without a trailing newline; "x\n  y \n" yields "x; y",
  // and its empty last piece is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const auto line = trim_unicode_space(std::string_view(text).substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += "; ";
      joined += line;
    }
    start = end + 1;
  }
  return joined.empty() ? "the image could not be read" : joined;
}

}  // namespace clarn
