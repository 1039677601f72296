// The analytics settings file: where it lives, how it reads and how it is
// replaced without ever leaving a half-written file behind.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

#include "analytics/analytics.h"
#include "base/environment.h"
#include "base/small_file.h"
#include "base/system_calls.h"
#include "base/version.h"
#include "disk/mount_probe.h"
#include "model/json_reader.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "analytics.json";

// Reads 16 bytes from getrandom. It retries on EINTR and carries on after a short read. Any other
// error, or a zero-byte read, leaves got short, and then all 16 bytes are taken from
// std::random_device instead.
void fill_random(std::array<unsigned char, 16>& bytes) {
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == bytes.size()) return;
  // Kernels without getrandom: the random device still is the system's source.
  std::random_device device;
  // Each random_device result is cut to its low byte.
  for (auto& b : bytes) b = static_cast<unsigned char>(device());
}

}  // namespace

// Returns nullopt when xdg_folder knows no config folder; otherwise
// <config>/<kAppIdentifier>/analytics.json.
std::optional<fs::path> analytics_settings_path() {
  const auto config = xdg_folder(XdgFolder::Config);
  if (!config) return std::nullopt;
  return *config / kAppIdentifier / kFileName;
}

// Accepts two shapes: a two-element array [client_id, enabled], or an object holding both keys,
// whose other keys are ignored. A parse error, any other type, a wrong value type or a repeated
// key gives nullopt.
std::optional<Stored> parse_stored(std::string_view text) {
  json value;
  try {
    value = parse_json_keeping_duplicates(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  Stored stored;
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_boolean()) return std::nullopt;
    stored.client_id = value[0].get<std::string>();
    stored.enabled = value[1].get<bool>();
    return stored;
  }
  if (!value.is_object()) return std::nullopt;
  // A file naming client_id or enabled more than once is rejected instead of one copy being
  // picked.
  if (first_repeated_key(value, {"client_id", "enabled"})) return std::nullopt;
  auto id = value.find("client_id");
  auto enabled = value.find("enabled");
  if (id == value.end() || !id->is_string() || enabled == value.end() || !enabled->is_boolean())
    return std::nullopt;
  stored.client_id = id->get<std::string>();
  stored.enabled = enabled->get<bool>();
  return stored;
}

// Always writes the object shape; the array shape is only ever read.
std::string stored_to_text(const Stored& stored) {
  json value = json::object();
  value["client_id"] = stored.client_id;
  value["enabled"] = stored.enabled;
  return dump_pretty(value);
}

SettingsFileCalls real_settings_file_calls() {
  return {[](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
          [](int fd) { return ::fsync(fd); },
          [](const char* from, const char* to) { return ::rename(from, to); }};
}

// Writes a fresh mkostemp file beside the target, fsyncs it, closes it, then renames it over the
// target. A reader therefore sees the old file or the new one, never a partial one. Any failure up
// to and including the rename unlinks the temp file and returns false. The calls parameter lets
// write, fsync and rename be replaced.
bool write_settings_file(const fs::path& path, std::string_view text, const SettingsFileCalls& calls) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // a failure shows at the open below

  std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.ok()) return false;
  bool ok = write_all(fd.get(), text, calls.write) && calls.fsync(fd.get()) == 0;
  // A failed close also counts as a failed write: the file is not renamed into place.
  if (!fd.close()) ok = false;
  if (ok) ok = calls.rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; the data is already.
  const Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The directory fsync's result is ignored; the new file is already in place, so true is
  // returned.
  if (dir.ok()) calls.fsync(dir.get());
  return true;
}

namespace {

// Whether every mount on the way to the settings file's folder answers:
// only then is the folder touched.
bool settings_folder_answers(const fs::path& path) {
  return MountWatch().resolve(path.parent_path().native()).has_value();
}

}  // namespace

// Returns without writing when there is no path or a mount on the way does not answer. The write's
// own result is ignored.
void save_analytics_settings(const Stored& stored) {
  auto path = analytics_settings_path();
  if (!path || !settings_folder_answers(*path)) return;
  // Writes from two threads must not finish in the other order.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  write_settings_file(*path, stored_to_text(stored));
}

// Forms a random version 4 UUID: 16 bytes as 32 lowercase hex digits, with dashes before bytes 4,
// 6, 8 and 10, giving the 8-4-4-4-12 shape of 36 characters.
std::string new_client_id() {
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0x0f]);
  }
  return id;
}

// Returns nullopt only when the settings folder does not answer. When there is no path, or the
// file is unreadable, malformed or holds an empty client_id, a fresh enabled identity is made,
// saved if possible and returned.
std::optional<Stored> load_or_create_identity() {
  if (auto path = analytics_settings_path()) {
    if (!settings_folder_answers(*path)) return std::nullopt;
    const SmallFileRead read = read_small_file(*path);
    if (const auto* text = std::get_if<std::string>(&read)) {
      if (auto stored = parse_stored(*text); stored && !stored->client_id.empty()) return *stored;
    }
  }
  Stored fresh{new_client_id(), true};
  save_analytics_settings(fresh);
  return fresh;
}

}  // namespace clarn
