#include "scan/large.h"
#include "base/ascii_text.h"
#include "base/path_text.h"
#include "base/system_calls.h"
#include "disk/mount_probe.h"
#include "scan/driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <tbb/parallel_for.h>

namespace clarn {

namespace {

constexpr std::array<std::string_view, 17> kSkippedFragments = {
    "/Library/Developer/",     "/.gradle/",           "/Library/Containers/com.docker.docker/",
    "/.android/",              "/Library/Android/",   "/node_modules/",
    "/.Trash/",                "/Library/Caches/",    "/.cache/",
    "/.npm/",                  "/Library/CloudStorage/", "/Library/Mobile Documents/",
    "/AppData/Local/Temp/",    "/.local/share/Trash/", "/OneDrive/",
    "/Library/Containers/",    "/Library/Group Containers/",
};

constexpr std::array<std::string_view, 26> kPackageExtensions = {
    "aplibrary", "app",          "appex",         "band",   "bundle",       "dsym",        "fcpbundle",
    "framework", "imovielibrary", "kext",         "logicx", "lrlibrary",    "mlmodelc",    "mlpackage",
    "musiclibrary", "photolibrary", "photoslibrary", "plugin", "pvm",       "sparsebundle", "sparseimage",
    "tvlibrary", "utm",          "vbox",          "vmwarevm", "xcarchive",
};

// Sub-trees are handed to the pool down to this depth; below it a sub-tree
// is walked with an explicit stack, so a very deep tree cannot exhaust the
// stack of a pool thread.
constexpr int kMaxParallelDepth = 48;

std::string slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}


std::optional<double> valid_mtime(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000L) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

struct Limits {
  uint64_t large_bytes = 0;
  double age_limit = 0;
  double now = 0;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

Limits limits_of(const ScanContext& ctx) {
  Limits l;
  l.large_bytes = ctx.large_bytes;
  l.age_limit = static_cast<double>(ctx.days) * 86400.0;
  l.now = ctx.now;
  l.cancel = ctx.cancel.get();
  return l;
}

bool enters_folder(std::string_view name, const std::string& path) {
  if (name.front() == '.' || name == "node_modules" || name == "AppData") return false;
  return !is_package_name(name) && !is_skipped_large_path(path);
}

// A large regular file found in `dir_fd`: appended when it is old enough.
void consider_file(int dir_fd, const char* name, const std::string& path, const struct stat& st,
                   const Limits& limits, std::vector<Finding>& out) {
  const uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  if (allocated < limits.large_bytes) return;
  if (is_skipped_large_path(path) || is_inside_package(path)) return;
  // Read again: the time is taken as late as possible.
  struct stat again;
  std::optional<double> modified;
  if (::fstatat(dir_fd, name, &again, AT_SYMLINK_NOFOLLOW) == 0) modified = valid_mtime(again);
  if (modified && !(limits.now - *modified > limits.age_limit)) return;
  out.push_back(large_file_finding(path, allocated, modified));
}

// Lists one folder: its reportable files go to `found` in listing order,
// the folders to enter to `folders`, also in listing order. The start
// folder may be reached through a link; every other one is opened without
// following one, so a folder swapped for a link meanwhile is not entered.
// A folder on a mount that does not answer is neither opened nor
// examined: either would wait for good.
void list_folder(const std::string& folder, bool follow, const Limits& limits, std::vector<Finding>& found,
                 std::vector<std::string>& folders) {
  if (left_out(folder)) return;
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  FolderStream listing(Fd(::open(folder.c_str(), flags)));
  // The end, or an error that ends this listing.
  while (const dirent* e = listing.next()) {
    const std::string_view name(e->d_name);
    const unsigned char type = e->d_type;
    if (type == DT_LNK || type == DT_SOCK || type == DT_FIFO || type == DT_CHR || type == DT_BLK) continue;
    if (type == DT_DIR) {
      std::string path = join_path(folder, name);
      if (enters_folder(name, path)) folders.push_back(std::move(path));
      continue;
    }
    struct stat st;
    if (type == DT_UNKNOWN && left_out_entry(listing.fd(), name)) continue;
    if (::fstatat(listing.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::string path = join_path(folder, name);
      if (enters_folder(name, path)) folders.push_back(std::move(path));
    } else if (S_ISREG(st.st_mode)) {
      if (static_cast<uint64_t>(st.st_blocks) * 512 < limits.large_bytes) continue;
      consider_file(listing.fd(), e->d_name, join_path(folder, name), st, limits, found);
    }
  }
}

// The sequential walk from a stack of folders still to be listed.
void walk_stack(std::vector<std::string> stack, bool follow_first, const Limits& limits,
                std::vector<Finding>& found) {
  bool follow = follow_first;
  std::vector<std::string> folders;
  while (!stack.empty()) {
    if (limits.cancelled()) return;
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    folders.clear();
    list_folder(folder, follow, limits, found, folders);
    follow = false;
    for (auto& f : folders) stack.push_back(std::move(f));
  }
}

// One sub-tree in the order of the sequential walk: the folder's own files,
// then its sub-folders from the last listed to the first, each one's whole
// sub-tree before the next. The sub-trees are walked at the same time and
// joined in that order.
std::vector<Finding> walk_tree(const std::string& folder, bool follow, int depth, const Limits& limits) {
  std::vector<Finding> found;
  if (limits.cancelled()) return found;
  std::vector<std::string> folders;
  list_folder(folder, follow, limits, found, folders);
  if (folders.empty()) return found;
  if (depth >= kMaxParallelDepth) {
    walk_stack(std::move(folders), false, limits, found);
    return found;
  }
  std::vector<std::vector<Finding>> parts(folders.size());
  tbb::parallel_for(size_t{0}, folders.size(),
                    [&](size_t i) { parts[i] = walk_tree(folders[i], false, depth + 1, limits); });
  for (size_t i = parts.size(); i-- > 0;)
    for (auto& f : parts[i]) found.push_back(std::move(f));
  return found;
}

}  // namespace

bool is_skipped_large_path(std::string_view path) {
  std::string text = slashes(path);
  text.push_back('/');
  for (std::string_view fragment : kSkippedFragments)
    if (text.find(fragment) != std::string::npos) return true;
  return false;
}

bool is_package_name(std::string_view name) {
  const std::string ext = ascii_lower(file_extension(name));
  if (ext.empty()) return false;
  for (std::string_view known : kPackageExtensions)
    if (ext == known) return true;
  return false;
}

bool is_inside_package(std::string_view path) {
  const std::string text = slashes(path);
  std::vector<std::string_view> segments;
  const std::string_view view(text);
  size_t start = 0;
  for (;;) {
    const size_t slash = view.find('/', start);
    segments.push_back(view.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segments.size() < 2) return false;
  for (size_t i = 0; i + 1 < segments.size(); ++i)
    if (is_package_name(segments[i])) return true;
  return false;
}

Finding large_file_finding(const std::string& path, uint64_t allocated, std::optional<double> modified) {
  const auto slash = path.rfind('/');
  const std::string name = lossy_utf8(slash == std::string::npos ? path : path.substr(slash + 1));
  return new_finding(
      "large", "large_files", {name, name}, allocated, Risk::Careful,
      {"Big file not opened in a long time. Only you know if it matters — consider moving it to an external "
       "drive or cloud.",
       "File lớn đã lâu không mở. Chỉ bạn biết nó còn cần không — cân nhắc chuyển sang ổ ngoài hoặc cloud."},
      path, modified, TrashAction{{path}});
}

std::vector<Finding> scan_large(const ScanContext& ctx) {
  const Limits limits = limits_of(ctx);
  return walk_tree(ctx.home.native(), true, 0, limits);
}

std::vector<Finding> scan_large_sequential(const ScanContext& ctx) {
  const Limits limits = limits_of(ctx);
  std::vector<Finding> found;
  walk_stack({ctx.home.native()}, true, limits, found);
  return found;
}

}  // namespace clarn
