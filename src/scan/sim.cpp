/*
 * Finds Android emulator leftovers in two passes. First it lists the ".avd" entries of the AVD
 * folder, measures each, and reports those of at least min_bytes that were not used for more than
 * ctx.days, to be trashed together with the ".ini" file beside them. Then it collects the image
 * folders three levels under the SDK's "system-images" and joins the config.ini texts of every
 * listed AVD. Each image of at least min_bytes is marked as in use, with only a manual action,
 * when that text names its path, and as trashable otherwise. The cancel flag is checked before
 * each AVD and passed into every measurement.
 */
#include "scan/sim.h"

#include <sys/stat.h>


#include "base/environment.h"
#include "base/path_text.h"
#include "base/small_file.h"
#include "disk/folder_listing.h"
#include "disk/mount_probe.h"
#include "disk/size.h"
#include "scan/driver.h"
#include "scan/scanners.h"
#include "scan/size_batch.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Precedence: ANDROID_AVD_HOME as given, then "avd" inside ANDROID_USER_HOME, then ~/.android/avd.
fs::path avd_folder(const fs::path& home) {
  if (auto v = env_text("ANDROID_AVD_HOME")) return *v;
  if (auto v = env_text("ANDROID_USER_HOME")) return fs::path(*v) / "avd";
  return home / ".android" / "avd";
}

// ANDROID_HOME is tried before ANDROID_SDK_ROOT, and an empty value is passed over, so
// ~/Android/Sdk is used when both are unset or empty.
fs::path sdk_folder(const fs::path& home) {
  for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
    if (auto v = env_text(name); v && !v->empty()) return *v;
  return home / "Android" / "Sdk";
}

// The newest of the four files an emulator writes when it runs; the
// entry's own time when none of them exists.
std::optional<double> avd_last_use(const fs::path& avd) {
  std::optional<double> latest;
  // Separate from `latest`: when marker files exist but none has a readable time, the result stays
  // empty instead of falling back to the folder's own time.
  bool any = false;
  for (const char* name : {"snapshots", "userdata-qemu.img", "hardware-qemu.ini", "cache.img"}) {
    struct stat st;
    const fs::path p = avd / name;
    // lstat does not follow links, so a marker that is a dangling link still counts as present.
    if (left_out(p.native()) || ::lstat(p.c_str(), &st) != 0) continue;
    any = true;
    if (auto t = modified_secs(p); t && (!latest || *t > *latest)) latest = t;
  }
  // An empty result makes the age test in scan_sim pass, so an AVD whose last use is unknown is
  // treated as old enough.
  return any ? latest : modified_secs(avd);
}

}  // namespace

std::vector<fs::path> next_subfolder(const fs::path& folder) {
  std::vector<fs::path> out;
  for (auto& p : list_dir_sorted(folder))
    if (is_real_dir(p)) out.push_back(std::move(p));
  return out;
}

std::vector<fs::path> next_system_image_dir(const fs::path& system_images) {
  std::vector<fs::path> out;
  for (const auto& level : list_dir_sorted(system_images))
    for (const auto& tag : list_dir_sorted(level))
      for (auto& abi : next_subfolder(tag)) out.push_back(std::move(abi));
  return out;
}

std::vector<Finding> scan_sim(const ScanContext& ctx) {
  const auto& cancel = cancel_flag(ctx);
  const fs::path avd_dir = avd_folder(ctx.home);
  std::vector<fs::path> avds;
  // Only entries with the "avd" extension count: "Pixel_7.avd" gives the name "Pixel_7" and the
  // ini file "Pixel_7.ini" in the same folder.
  for (auto& p : list_dir_sorted(avd_dir))
    if (file_extension(p.filename().native()) == "avd") avds.push_back(std::move(p));

  std::vector<Finding> findings;
  for (const auto& avd : avds) {
    if (cancel.load()) return findings;
    const std::string name = avd.stem().native();
    const fs::path ini = avd_dir / (name + ".ini");
    const auto last_use = avd_last_use(avd);
    const uint64_t size = path_size(avd, cancel);
    if (size < ctx.min_bytes) continue;
    // Worked example: with days = 30 the limit is 2,592,000 s, so an AVD last used 10 days
    // (864,000 s) ago is skipped.
    if (last_use && !(ctx.now - *last_use > static_cast<double>(ctx.days) * kSecondsPerDay)) continue;
    std::vector<std::string> paths{finding_path(avd)};
    std::error_code ec;
    // The ini file is added only when its status can be read and it exists; a status error leaves
    // it out.
    if (!left_out(ini.native()) && fs::status(ini, ec).type() != fs::file_type::not_found && !ec)
      paths.push_back(finding_path(ini));
    findings.push_back(new_finding(
        "sim", "simulators", {"Android emulator: " + lossy_utf8(name), "Máy ảo Android: " + lossy_utf8(name)},
        size, Risk::Review,
        {"Emulator not started recently. Recreate it from Android Studio > Device Manager.",
         "Máy ảo lâu rồi chưa chạy. Có thể tạo lại trong Android Studio > Device Manager."},
        finding_path(avd), last_use, TrashAction{std::move(paths)}));
  }

  // The image pass reuses every listed AVD, including those skipped above as small or recent, so
  // any existing emulator's config marks an image as used.
  const std::vector<fs::path> images = next_system_image_dir(sdk_folder(ctx.home) / "system-images");
  if (images.empty()) return findings;

  std::string config;
  bool first = true;
  for (const auto& avd : avds) {
    auto text = read_utf8_file(avd / "config.ini");
    if (!text) continue;
    if (!first) config += '\n';
    config += *text;
    first = false;
  }
  // Backslashes become slashes so that a path written with them still matches the
  // "system-images/..." text searched for below.
  for (char& c : config)
    if (c == '\\') c = '/';

  const std::vector<uint64_t> sizes = measure_paths(images, cancel);
  for (size_t i = 0; i < images.size(); ++i) {
    if (sizes[i] < ctx.min_bytes) continue;
    const fs::path& img = images[i];
    // The last three components: ".../system-images/android-34/google_apis/x86_64" gives
    // "android-34/google_apis/x86_64".
    const std::string rel = lossy_utf8(img.parent_path().parent_path().filename().native()) + "/" +
                            lossy_utf8(img.parent_path().filename().native()) + "/" +
                            lossy_utf8(img.filename().native());
    // A plain substring search, so a mention anywhere in any AVD's config counts as use.
    const bool used = config.find("system-images/" + rel) != std::string::npos;
    LocalizedText title{"Android system image: " + rel, "System image Android: " + rel};
    if (used) {
      findings.push_back(new_finding("sim", "simulators", std::move(title), sizes[i], Risk::Info,
                                     {"Used by an existing emulator.", "Đang được một máy ảo sử dụng."},
                                     finding_path(img), modified_secs(img),
                                     ManualAction{{"Used by an AVD", "Đang được AVD sử dụng"}}));
    } else {
      findings.push_back(new_finding(
          "sim", "simulators", std::move(title), sizes[i], Risk::Review,
          {"No emulator uses this image. Re-install from SDK Manager if needed.",
           "Không máy ảo nào dùng image này. Cài lại từ SDK Manager nếu cần."},
          finding_path(img), modified_secs(img), TrashAction{{finding_path(img)}}));
    }
  }
  return findings;
}

}  // namespace clarn
