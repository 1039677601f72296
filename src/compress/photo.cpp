#include "compress/photo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "base/system_calls.h"
#include "compress/exif.h"
#include "compress/image_format.h"
#include "compress/jpeg_encoder.h"
#include "compress/levels.h"
#include "compress/vips_session.h"

namespace clarn {

namespace {

struct OpenedPhoto {
  Fd fd;
  DetectedFormat format;
};

// Opens the file without waiting on a FIFO, accepts only a regular file,
// and decides its format (by its first bytes, else by the extension of
// `name`).
std::variant<OpenedPhoto, std::string> open_photo(const std::filesystem::path& path, std::string_view name) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return os_error_text(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error_text(errno);
  if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::string(kNotRegularFile);
  char head[32];
  ssize_t got;
  do {
    got = ::pread(fd.get(), head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return os_error_text(errno);
  const auto format = detect_image_format(std::string_view(head, static_cast<size_t>(got)), name);
  return OpenedPhoto{std::move(fd), format};
}

// A descriptor's own file, opened anew: a read of its own from the start,
// whatever the offset of `fd`, and no path text involved.
std::filesystem::path reopen_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> too_large(uint64_t width, uint64_t height) {
  if (width * height <= kMaxPhotoPixels && width <= kMaxPhotoSide && height <= kMaxPhotoSide) return std::nullopt;
  return "image too large: " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels (at most 200 million pixels and 65500 on a side)";
}

// One step of the pipeline: `op` makes the next image from the current one.
bool step(VipsImageRef& current, const std::function<int(VipsImage*, VipsImage**)>& op) {
  VipsImageRef next;
  if (op(current.get(), next.out()) != 0) return false;
  current = std::move(next);
  return true;
}

// The stored picture turned upright the way its Exif orientation (1 to 8)
// says: a quarter turn or a half turn, then a mirror where one is needed.
bool turn_upright(VipsImageRef& image, int orientation) {
  VipsAngle angle = VIPS_ANGLE_D0;
  bool mirror = false;
  switch (orientation) {
    case 2: mirror = true; break;
    case 3: angle = VIPS_ANGLE_D180; break;
    case 4: angle = VIPS_ANGLE_D180; mirror = true; break;
    case 5: angle = VIPS_ANGLE_D90; mirror = true; break;
    case 6: angle = VIPS_ANGLE_D90; break;
    case 7: angle = VIPS_ANGLE_D270; mirror = true; break;
    case 8: angle = VIPS_ANGLE_D270; break;
    default: return true;
  }
  // Turning reads the picture out of order, so it is held in memory once,
  // at its already reduced size.
  VipsImageRef held(vips_image_copy_memory(image.get()));
  if (!held) return false;
  image = std::move(held);
  if (angle != VIPS_ANGLE_D0 && !step(image, [&](VipsImage* in, VipsImage** out) { return vips_rot(in, out, angle, nullptr); }))
    return false;
  return !mirror || step(image, [](VipsImage* in, VipsImage** out) {
    return vips_flip(in, out, VIPS_DIRECTION_HORIZONTAL, nullptr);
  });
}

// Exactly `width` x `height` with the Lanczos-3 kernel, reducing directly
// (no block shrink first).
bool resize_exactly(VipsImageRef& image, uint64_t width, uint64_t height) {
  const auto w = static_cast<int>(width), h = static_cast<int>(height);
  if (image.get()->Xsize == w && image.get()->Ysize == h) return true;
  const double hscale = double(width) / image.get()->Xsize;
  const double vscale = double(height) / image.get()->Ysize;
  if (!step(image, [&](VipsImage* in, VipsImage** out) {
        return vips_resize(in, out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
      }))
    return false;
  // Rounding inside the resizer may leave a pixel more or less; the edge
  // is repeated or cut so the size is exactly the one asked for.
  if (image.get()->Xsize == w && image.get()->Ysize == h) return true;
  return step(image, [&](VipsImage* in, VipsImage** out) {
    return vips_embed(in, out, 0, 0, w, h, "extend", VIPS_EXTEND_COPY, nullptr);
  });
}

// Three bands of 8 bits: colour spaces the library knows are converted to
// sRGB (grey repeated into three bands, 16-bit samples reduced); anything
// else is taken band by band.
bool to_rgb8(VipsImageRef& image) {
  if (vips_colourspace_issupported(image.get()) &&
      !step(image, [](VipsImage* in, VipsImage** out) {
        return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
      }))
    return false;
  const int bands = image.get()->Bands;
  if (bands < 3) {
    if (!step(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, nullptr); })) return false;
    if (!step(image, [](VipsImage* in, VipsImage** out) {
          VipsImage* three[3] = {in, in, in};
          return vips_bandjoin(three, out, 3, nullptr);
        }))
      return false;
  } else if (bands > 3 &&
             !step(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); })) {
    return false;
  }
  switch (image.get()->BandFmt) {
    case VIPS_FORMAT_UCHAR: return true;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
      if (!step(image, [](VipsImage* in, VipsImage** out) { return vips_rshift_const1(in, out, 8, nullptr); }))
        return false;
      break;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
      if (!step(image, [](VipsImage* in, VipsImage** out) { return vips_linear1(in, out, 255.0, 0.0, nullptr); }))
        return false;
      break;
    default: break;
  }
  return step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
}

std::string exif_block_of(VipsImage* image) {
  if (vips_image_get_typeof(image, VIPS_META_EXIF_NAME) == 0) return {};
  const void* data = nullptr;
  size_t length = 0;
  if (vips_image_get_blob(image, VIPS_META_EXIF_NAME, &data, &length) != 0 || data == nullptr) {
    vips_error_clear();
    return {};
  }
  return std::string(static_cast<const char*>(data), length);
}

std::optional<std::string> write_all_at_start(int fd, std::string_view bytes) {
  off_t offset = 0;
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return os_error_text(errno);
    bytes.remove_prefix(static_cast<size_t>(put));
    offset += put;
  }
  if (::ftruncate(fd, offset) != 0) return os_error_text(errno);
  return std::nullopt;
}

// Writes the whole file, creating or truncating it, never through a link.
std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.ok()) return os_error_text(errno);
  if (auto error = write_all_at_start(fd.get(), bytes)) return error;
  if (!fd.close()) return os_error_text(errno);
  return std::nullopt;
}

struct EncodedPhoto {
  std::string jpeg;
  PixelSize size;
};

std::variant<PhotoInfo, std::string> header_of(std::variant<OpenedPhoto, std::string> opened) {
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  auto& photo = std::get<OpenedPhoto>(opened);
  if (!is_decodable(photo.format.format)) return unsupported_format_text(photo.format);
  VipsSession vips;
  if (vips.start_error()) return *vips.start_error();
  VipsImageRef image = vips.open(photo.fd.get(), photo.format.format);
  if (!image) return vips.error_text();
  const auto width = static_cast<uint32_t>(image.get()->Xsize);
  const auto height = static_cast<uint32_t>(image.get()->Ysize);
  if (auto text = too_large(width, height)) return *text;
  return PhotoInfo{width, height, vips_image_hasalpha(image.get()) != 0, photo.format.format == ImageFormat::Png};
}

// The new JPEG, or how the encoding ended without one.
std::variant<EncodedPhoto, EncodeOutcome> encode_photo(std::variant<OpenedPhoto, std::string> opened, Level level) {
  if (auto* error = std::get_if<std::string>(&opened)) return EncodeOutcome::failed(*error);
  auto& photo = std::get<OpenedPhoto>(opened);
  if (!is_decodable(photo.format.format))
    return EncodeOutcome::skipped("unsupported: " + unsupported_format_text(photo.format));

  EncodedPhoto made;
  std::string exif;
  {
    VipsSession vips;
    if (vips.start_error()) return EncodeOutcome::failed(*vips.start_error());
    VipsImageRef image = vips.open(photo.fd.get(), photo.format.format);
    if (!image) return EncodeOutcome::failed(vips.error_text());
    const auto width = static_cast<uint32_t>(image.get()->Xsize);
    const auto height = static_cast<uint32_t>(image.get()->Ysize);
    if (auto text = too_large(width, height)) return EncodeOutcome::skipped("unsupported: " + *text);
    const bool alpha = vips_image_hasalpha(image.get()) != 0;
    if (alpha && photo.format.format == ImageFormat::Png) return EncodeOutcome::skipped("png with transparency");

    exif = exif_block_of(image.get());
    int orientation = vips_image_get_orientation(image.get());
    if (orientation < 1 || orientation > 8) orientation = 1;
    const bool sideways = orientation >= 5;
    made.size = photo_output_size(level, sideways ? height : width, sideways ? width : height);

    // The alpha channel is dropped first, without blending: nothing below
    // needs it. The picture is reduced before it is turned, in its stored
    // orientation, so only the reduced picture is ever held whole.
    const bool built =
        (!alpha || step(image, [](VipsImage* in, VipsImage** out) {
           return vips_extract_band(in, out, 0, "n", in->Bands - 1, nullptr);
         })) &&
        resize_exactly(image, sideways ? made.size.height : made.size.width,
                       sideways ? made.size.width : made.size.height) &&
        turn_upright(image, orientation) && to_rgb8(image);
    if (!built) return EncodeOutcome::failed(vips.error_text());
    auto encoded = encode_jpeg(vips, image.get(), photo_level(level).quality);
    if (auto* failure = std::get_if<JpegFailure>(&encoded)) return EncodeOutcome::failed(failure->text);
    made.jpeg = std::move(std::get<std::string>(encoded));
  }

  if (!exif.empty()) {
    if (exif.size() >= 6 && exif.compare(0, 6, std::string_view("Exif\0\0", 6)) == 0) exif.erase(0, 6);
    reset_exif_orientation(exif);
    made.jpeg = insert_exif_segment(made.jpeg, exif);
  }
  return made;
}

EncodeOutcome done_with(const EncodedPhoto& made) {
  EncodeOutcome done = EncodeOutcome::done();
  done.size = std::make_pair(static_cast<uint32_t>(made.size.width), static_cast<uint32_t>(made.size.height));
  return done;
}

}  // namespace

std::variant<PhotoInfo, std::string> read_image_info(const std::filesystem::path& path) {
  return header_of(open_photo(path, path.filename().native()));
}

std::variant<PhotoInfo, std::string> read_image_info_at(int fd, std::string_view name) {
  return header_of(open_photo(reopen_path(fd), name));
}

EncodeOutcome compress_photo(const std::filesystem::path& source, const std::filesystem::path& destination,
                             Level level) {
  auto made = encode_photo(open_photo(source, source.filename().native()), level);
  if (auto* outcome = std::get_if<EncodeOutcome>(&made)) return *outcome;
  const auto& photo = std::get<EncodedPhoto>(made);
  if (auto error = write_whole_file(destination, photo.jpeg)) return EncodeOutcome::failed(*error);
  return done_with(photo);
}

EncodeOutcome compress_photo_at(int source_fd, std::string_view source_name, int destination_fd, Level level) {
  auto made = encode_photo(open_photo(reopen_path(source_fd), source_name), level);
  if (auto* outcome = std::get_if<EncodeOutcome>(&made)) return *outcome;
  const auto& photo = std::get<EncodedPhoto>(made);
  if (auto error = write_all_at_start(destination_fd, photo.jpeg)) return EncodeOutcome::failed(*error);
  return done_with(photo);
}

}  // namespace clarn
