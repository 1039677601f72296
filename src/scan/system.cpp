/*
 * Builds the "system" findings: Docker's reclaimable space and local iPhone/iPad backups.
 * docker_findings runs `docker system df` through tool_listing and sums the "Reclaimable" sizes of
 * the Images and Build Cache rows with parse_docker_df and parse_size_text. It offers the two
 * prune commands as one action when the sum reaches min_bytes. backup_findings walks the
 * MobileSync backup folder, measures each backup, and labels it with the property list's "Device
 * Name" or, failing that, the first 8 characters of the folder name. scan_system puts the Docker
 * finding first, then the backups.
 */
#include "scan/system.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>

#include "base/ascii_text.h"
#include "base/byte_sum.h"
#include "base/parse_number.h"
#include "base/path_text.h"
#include "base/program_lookup.h"
#include "base/small_file.h"
#include "base/utf8.h"
#include "disk/folder_listing.h"
#include "disk/size.h"
#include "model/json_writer.h"
#include "scan/clean_actions.h"
#include "scan/driver.h"
#include "scan/scanners.h"
#include "scan/tool_listing.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

const char* const kDockerEffectEn =
    "Deletes every image no container uses (including images you built and never pushed: those must be rebuilt) "
    "and all unused build cache. Containers, their data, volumes and networks are kept. Pulled images are "
    "downloaded again when needed. Docker's disk image may not shrink until Docker compacts it.";
const char* const kDockerEffectVi =
    "Xoá mọi image không container nào dùng (kể cả image bạn tự build mà chưa push: phải build lại) và toàn bộ "
    "build cache không dùng. Container, dữ liệu của chúng, volume và network được giữ. Image đã pull sẽ tải lại "
    "khi cần. File ổ đĩa của Docker có thể chưa nhỏ lại ngay cho tới khi Docker tự thu gọn.";

std::vector<Finding> docker_findings(const ScanContext& ctx) {
  // Without a docker program nothing is run, and a failed or timed-out listing gives empty text,
  // which sums to 0.
  if (!find_program("docker")) return {};
  const std::string text = tool_listing({"docker", "system", "df", "--format", "{{json .}}"});
  const uint64_t total = parse_docker_df(text);
  if (total < ctx.min_bytes) return {};
  return {new_finding("system", "system",
                      {"Docker: unused images & build cache", "Docker: image và build cache không dùng"}, total,
                      Risk::Review,
                      {"Images no container uses, and build cache. Containers and volumes are not touched.",
                       "Image không container nào dùng, và build cache. Container và volume không bị đụng tới."},
                      std::nullopt, std::nullopt,
                      multi_cmd_action({{"docker", "image", "prune", "-a", "-f"},
                                        {"docker", "builder", "prune", "-a", "-f"}},
                                       kDockerEffectEn, kDockerEffectVi))};
}

std::vector<Finding> backup_findings(const ScanContext& ctx) {
  std::vector<Finding> findings;
  const fs::path root = ctx.home / "Library" / "Application Support" / "MobileSync" / "Backup";
  for (const auto& dir : list_dir_sorted(root)) {
    if (!is_real_dir(dir)) continue;
    const uint64_t size = path_size(dir, cancel_flag(ctx));
    if (size < ctx.min_bytes) continue;
    std::optional<std::string> label;
    // An unreadable Info.plist, or one without a string "Device Name", leaves the label empty, so
    // the folder name is used instead.
    if (auto data = read_small_file(dir / "Info.plist"); std::holds_alternative<std::string>(data))
      label = plist_device_name(std::get<std::string>(data));
    if (!label) label = first_chars(lossy_utf8(dir.filename().native()), 8);
    findings.push_back(new_finding(
        "system", "system", {"iPhone/iPad backup: " + *label, "Bản sao lưu iPhone/iPad: " + *label}, size,
        Risk::Careful,
        {"Local device backup. Delete only if iCloud or a newer backup covers it.",
         "Bản sao lưu thiết bị trên máy. Chỉ xoá khi đã có iCloud hoặc bản sao lưu mới hơn."},
        finding_path(dir), modified_secs(dir),
        ManualAction{{"Apple Devices / iTunes > Preferences > Devices",
                      "Apple Devices / iTunes > Tuỳ chọn > Thiết bị"}}));
  }
  return findings;
}

}  // namespace

std::string leading_letters(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && ((text[n] >= 'A' && text[n] <= 'Z') || (text[n] >= 'a' && text[n] <= 'z'))) ++n;
  return std::string(text.substr(0, n));
}

uint64_t parse_size_text(std::string_view text) {
  const std::string t(trim_ascii(text));
  size_t n = 0;
  // Digits and dots only: "1.2.3" and "." are no number.
  while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '.')) ++n;
  const auto number = parse_decimal<double>(std::string_view(t).substr(0, n));
  if (!number) return 0;
  size_t i = n;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  std::string unit = leading_letters(std::string_view(t).substr(i));
  // Uppercased, so Docker's "kB" and "KB" both map to 1e3.
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  double mult = 0;
  if (unit == "B") mult = 1;
  else if (unit == "KB") mult = 1e3;
  else if (unit == "MB") mult = 1e6;
  else if (unit == "GB") mult = 1e9;
  else if (unit == "TB") mult = 1e12;
  else return 0;
  // Worked example: "512.5MB (45%)" gives 512.5 × 1e6 = 512,500,000 bytes.
  const double v = *number * mult;
  // The negated test also catches NaN, and a zero size returns 0.
  if (!(v > 0)) return 0;
  // 2^64 and above saturate to the largest count, since converting such a double to uint64_t is
  // undefined.
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

uint64_t parse_docker_df(std::string_view text) {
  uint64_t total = 0;
  size_t start = 0;
  // Using `<=` lets a final line without a newline be read. Once the last line is taken, start
  // becomes size + 1 and the loop ends, and empty text yields one empty line that fails to parse.
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    // Parsing without exceptions returns a discarded value on bad input, which is not an object,
    // so malformed lines are skipped.
    const json row = json::parse(line, nullptr, false);
    if (!row.is_object()) continue;
    const auto type = row.find("Type");
    if (type == row.end() || !type->is_string()) continue;
    const std::string t = type->get<std::string>();
    if (t != "Images" && t != "Build Cache") continue;
    const auto rec = row.find("Reclaimable");
    // A missing or non-string Reclaimable counts as "0B", which adds nothing.
    const std::string value = rec != row.end() && rec->is_string() ? rec->get<std::string>() : "0B";
    add_bytes(total, parse_size_text(value));
  }
  return total;
}

std::optional<std::string> plist_device_name(std::string_view data) {
  // plist_from_memory takes a 32-bit length, so larger data is refused rather than truncated, and
  // empty data is refused up front.
  if (data.empty() || data.size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> name;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = plist_dict_get_item(root, "Device Name");
    if (node && plist_get_node_type(node) == PLIST_STRING) {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      // libplist hands back its own copy of the string, which is copied into `name` and then
      // released with free.
      if (s) {
        name = lossy_utf8(s);
        std::free(s);
      }
    }
  }
  // Freeing the root also frees the node looked up in it, so that node is not freed on its own.
  plist_free(root);
  return name;
}

std::vector<Finding> scan_system(const ScanContext& ctx) {
  std::vector<Finding> findings = docker_findings(ctx);
  for (auto& f : backup_findings(ctx)) findings.push_back(std::move(f));
  return findings;
}

}  // namespace clarn
