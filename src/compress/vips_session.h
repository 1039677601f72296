#pragma once
// The one way this program uses libvips. The library starts once, with
// every loader blocked but the four photo formats we accept and its
// operation cache off (a file rewritten under the same name must never be
// answered from memory). libvips keeps one error buffer for the whole
// process, so each use holds a process-wide lock: the text of a failure is
// then the failing operation's own.
#include <vips/vips.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "compress/image_format.h"

namespace clarn {

// An owned reference to a libvips object.
template <typename T>
class VipsRef {
 public:
  VipsRef() = default;
  explicit VipsRef(T* object) : object_(object) {}
  ~VipsRef() { reset(); }
  VipsRef(VipsRef&& o) noexcept : object_(std::exchange(o.object_, nullptr)) {}
  VipsRef& operator=(VipsRef&& o) noexcept {
    if (this != &o) {
      reset();
      object_ = std::exchange(o.object_, nullptr);
    }
    return *this;
  }
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;
  T* get() const { return object_; }
  T** out() {
    reset();
    return &object_;
  }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(object_);
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

using VipsImageRef = VipsRef<VipsImage>;

// Holds the library for one use: started, locked, its error buffer empty.
class VipsSession {
 public:
  VipsSession();
  VipsSession(const VipsSession&) = delete;
  VipsSession& operator=(const VipsSession&) = delete;

  // Why the library could not start; nothing when it is ready.
  const std::optional<std::string>& start_error() const;

  // Opens the picture in `fd` (of format `format`, one of the four
  // decodable ones) for reading its header now and its pixels on demand,
  // top to bottom once. A truncated file fails when its pixels are read.
  // Nothing on failure; error_text() says why.
  VipsImageRef open(int fd, ImageFormat format);

  // The library's text for what just failed, on one line.
  std::string error_text() const;

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace clarn
