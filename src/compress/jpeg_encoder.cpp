#include "compress/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace clarn {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return; it jumps back to the setjmp of whichever call is running. Only
// plain C data lives between the two, so nothing is skipped that needs
// destroying.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr, int) {}

// Where the encoded bytes go: a buffer of our own, grown with realloc, so
// that it is ours to free however the encoding ends. (libjpeg's memory
// destination hands its buffer over only when it finishes; after an
// error the pointer it left behind may already be freed.)
struct Destination {
  jpeg_destination_mgr pub;
  unsigned char* data = nullptr;
  size_t capacity = 0;
};

constexpr size_t kFirstBuffer = 1 << 20;

bool grow(j_compress_ptr cinfo, size_t used) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  const size_t capacity = d->capacity ? d->capacity * 2 : kFirstBuffer;
  auto* data = static_cast<unsigned char*>(std::realloc(d->data, capacity));
  if (data == nullptr) return false;
  d->data = data;
  d->capacity = capacity;
  d->pub.next_output_byte = data + used;
  d->pub.free_in_buffer = capacity - used;
  return true;
}

void fail_out_of_memory(j_compress_ptr cinfo) {
  cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
  (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

void init_destination(j_compress_ptr cinfo) {
  if (!grow(cinfo, 0)) fail_out_of_memory(cinfo);
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  // Called when the buffer is full: all of it is used.
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (!grow(cinfo, d->capacity)) fail_out_of_memory(cinfo);
  return TRUE;
}

void term_destination(j_compress_ptr) {}

struct Encoder {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  Destination dest;
  bool created = false;
  bool failed = false;

  size_t size() const { return dest.capacity - dest.pub.free_in_buffer; }
};

bool start(Encoder& e, const VipsImage* image, int quality) {
  e.cinfo.err = jpeg_std_error(&e.err.base);
  e.err.base.error_exit = on_error;
  e.err.base.emit_message = on_message;
  e.err.message[0] = '\0';
  if (setjmp(e.err.jump)) return false;
  jpeg_create_compress(&e.cinfo);
  e.created = true;
  e.dest.pub.init_destination = init_destination;
  e.dest.pub.empty_output_buffer = empty_output_buffer;
  e.dest.pub.term_destination = term_destination;
  e.cinfo.dest = &e.dest.pub;
  e.cinfo.image_width = static_cast<JDIMENSION>(image->Xsize);
  e.cinfo.image_height = static_cast<JDIMENSION>(image->Ysize);
  e.cinfo.input_components = 3;
  e.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e.cinfo);
  // Baseline tables: every entry kept within 1..255.
  jpeg_set_quality(&e.cinfo, quality, TRUE);
  e.cinfo.optimize_coding = FALSE;
  e.cinfo.write_JFIF_header = TRUE;
  jpeg_start_compress(&e.cinfo, TRUE);
  return true;
}

// Called by libvips with consecutive full-width strips, in order, on one
// of its threads.
int write_strip(VipsRegion* region, VipsRect* area, void* data) {
  auto* e = static_cast<Encoder*>(data);
  if (e->failed) return -1;
  if (setjmp(e->err.jump)) {
    e->failed = true;
    vips_error("jpeg", "%s", e->err.message);
    return -1;
  }
  for (int y = 0; y < area->height; ++y) {
    JSAMPROW row = VIPS_REGION_ADDR(region, area->left, area->top + y);
    jpeg_write_scanlines(&e->cinfo, &row, 1);
  }
  return 0;
}

bool finish(Encoder& e) {
  if (setjmp(e.err.jump)) return false;
  jpeg_finish_compress(&e.cinfo);
  return true;
}

void release(Encoder& e) {
  if (e.created) jpeg_destroy_compress(&e.cinfo);
  e.created = false;
  std::free(e.dest.data);
  e.dest.data = nullptr;
}

}  // namespace

std::variant<std::string, JpegFailure> encode_jpeg(VipsSession& session, VipsImage* image, int quality) {
  if (image->Bands != 3 || image->BandFmt != VIPS_FORMAT_UCHAR) return JpegFailure{"jpeg: not an 8-bit RGB picture"};
  Encoder e;
  if (!start(e, image, quality)) {
    std::string text = std::string("jpeg: ") + e.err.message;
    release(e);
    return JpegFailure{text};
  }
  // A strip that failed to decode on one of the library's worker threads
  // does not always make the sink fail: the strip arrives filled anyway.
  // The error it left in the library's buffer (empty when the session
  // began) is the sign that the picture is not whole.
  if (vips_sink_disc(image, write_strip, &e) != 0 || vips_error_buffer()[0] != '\0') {
    release(e);
    return JpegFailure{session.error_text()};
  }
  if (!finish(e)) {
    std::string text = std::string("jpeg: ") + e.err.message;
    release(e);
    return JpegFailure{text};
  }
  std::string bytes(reinterpret_cast<const char*>(e.dest.data), e.size());
  release(e);
  return bytes;
}

}  // namespace clarn
