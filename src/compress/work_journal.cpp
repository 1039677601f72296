#include "compress/work_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <variant>

#include "base/environment.h"
#include "base/small_file.h"
#include "base/system_calls.h"
#include "base/version.h"
#include "model/json_writer.h"
#include "trash/info_file.h"

namespace clarn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalName = "work-files.json";
// The new journal is written here, under the lock, before it is renamed
// over the old one.
constexpr const char* kNewJournalName = "work-files.json.new";
constexpr const char* kLockName = "work-files.lock";
constexpr std::string_view kTemporaryKind = "temporary";
constexpr std::string_view kSetAsideKind = "setAside";

json record_json(const WorkRecord& r) {
  json j = json::object();
  j["kind"] = r.kind == WorkKind::SetAside ? kSetAsideKind : kTemporaryKind;
  // Names and paths are bytes: kept escaped, so any name is valid JSON.
  j["folder"] = percent_encode_path(r.folder);
  j["folderDevice"] = static_cast<uint64_t>(r.folder_device);
  j["folderInode"] = static_cast<uint64_t>(r.folder_inode);
  j["name"] = percent_encode_path(r.name);
  j["device"] = static_cast<uint64_t>(r.device);
  j["inode"] = static_cast<uint64_t>(r.inode);
  if (r.kind == WorkKind::SetAside) j["original"] = percent_encode_path(r.original);
  if (r.born_seconds != 0 || r.born_nanoseconds != 0) {
    j["bornSeconds"] = r.born_seconds;
    j["bornNanoseconds"] = r.born_nanoseconds;
  }
  return j;
}

std::optional<uint64_t> number_at(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<std::string> bytes_at(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return percent_decode_path(it->get_ref<const std::string&>());
}

// A name that may be acted on in a folder: one entry, never "." or "..".
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<WorkRecord> record_from(const json& j) {
  if (!j.is_object()) return std::nullopt;
  WorkRecord r;
  const auto kind = j.find("kind");
  if (kind == j.end() || !kind->is_string()) return std::nullopt;
  if (*kind == kTemporaryKind) r.kind = WorkKind::Temporary;
  else if (*kind == kSetAsideKind) r.kind = WorkKind::SetAside;
  else return std::nullopt;
  const auto folder = bytes_at(j, "folder");
  const auto name = bytes_at(j, "name");
  const auto folder_device = number_at(j, "folderDevice");
  const auto folder_inode = number_at(j, "folderInode");
  const auto device = number_at(j, "device");
  const auto inode = number_at(j, "inode");
  if (!folder || folder->empty() || folder->front() != '/' || !name || !is_entry_name(*name) || !folder_device ||
      !folder_inode || !device || !inode)
    return std::nullopt;
  r.folder = *folder;
  r.name = *name;
  r.folder_device = static_cast<dev_t>(*folder_device);
  r.folder_inode = static_cast<ino_t>(*folder_inode);
  r.device = static_cast<dev_t>(*device);
  r.inode = static_cast<ino_t>(*inode);
  if (j.contains("bornSeconds") || j.contains("bornNanoseconds")) {
    const auto seconds = j.find("bornSeconds");
    const auto nanoseconds = number_at(j, "bornNanoseconds");
    if (seconds == j.end() || !seconds->is_number_integer() || !nanoseconds || *nanoseconds >= 1'000'000'000)
      return std::nullopt;
    r.born_seconds = seconds->get<int64_t>();
    r.born_nanoseconds = static_cast<uint32_t>(*nanoseconds);
  }
  if (r.kind == WorkKind::SetAside) {
    const auto original = bytes_at(j, "original");
    if (!original || !is_entry_name(*original)) return std::nullopt;
    r.original = *original;
  }
  return r;
}

// The journal's folder, open, with the journal's lock held.
struct Held {
  Fd folder;
  Fd lock;
};

// Opens the journal's folder (creating it when `create`) and waits for the
// lock. ENOENT when there is no such folder and it is not to be made.
std::variant<Held, int> hold(const fs::path& file, bool create) {
  if (file.empty()) return ENOENT;
  if (create) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);  // a failure shows at the open below
  }
  Held held;
  held.folder = Fd(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held.folder.ok()) return errno;
  if (!create) {
    // Without a journal there is nothing to lock for.
    struct stat st {};
    if (::fstatat(held.folder.get(), kJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  }
  held.lock = Fd(::openat(held.folder.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!held.lock.ok()) return errno;
  while (::flock(held.lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return held;
}

// The records, or the errno of a journal that cannot be read. A missing
// journal holds none; so does one that is not a journal (its records are
// lost: at worst a file of ours stays where it is).
std::variant<std::vector<WorkRecord>, int> read_records(int folder) {
  const SmallFileRead read = read_small_file_at(folder, kJournalName, {.cap = std::size_t{4} << 20, .no_follow = true});
  if (const int* err = std::get_if<int>(&read)) {
    if (*err == ENOENT) return std::vector<WorkRecord>{};
    return *err;
  }
  return parse_work_journal(std::get<std::string>(read)).value_or(std::vector<WorkRecord>{});
}

// Replaces the journal whole: a new file, flushed, renamed over the old.
int write_records(int folder, const std::vector<WorkRecord>& records) {
  Fd fd(::openat(folder, kNewJournalName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return errno;
  errno = 0;
  if (!write_all(fd.get(), work_journal_text(records)) || ::fsync(fd.get()) != 0 || !fd.close()) {
    const int err = errno != 0 ? errno : EIO;
    ::unlinkat(folder, kNewJournalName, 0);
    return err;
  }
  if (::renameat(folder, kNewJournalName, folder, kJournalName) != 0) {
    const int err = errno;
    ::unlinkat(folder, kNewJournalName, 0);
    return err;
  }
  ::fsync(folder);
  return 0;
}

bool holds(const std::vector<WorkRecord>& records, const WorkRecord& r) {
  return std::find(records.begin(), records.end(), r) != records.end();
}

}  // namespace

std::pair<int64_t, uint32_t> birth_of(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || (stx.stx_mask & STATX_BTIME) == 0) return {0, 0};
  return {stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
}

std::string work_journal_text(const std::vector<WorkRecord>& records) {
  json files = json::array();
  for (const auto& r : records) files.push_back(record_json(r));
  json j = json::object();
  j["files"] = std::move(files);
  return dump_pretty(j) + "\n";
}

std::optional<std::vector<WorkRecord>> parse_work_journal(std::string_view text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return std::nullopt;
  std::vector<WorkRecord> records;
  // A record that cannot be read is passed over: nothing is ever done on
  // its account.
  for (const auto& f : *files)
    if (auto r = record_from(f)) records.push_back(std::move(*r));
  return records;
}

WorkJournal WorkJournal::of_user() {
  const auto data = xdg_folder(XdgFolder::Data);
  if (!data) return WorkJournal(fs::path());
  return WorkJournal(*data / kAppIdentifier / kJournalName);
}

WorkJournal::Outcome WorkJournal::change_then(const std::vector<WorkRecord>& add, const std::vector<WorkRecord>& drop,
                                              const std::function<int()>& step) const {
  auto held = hold(file_, true);
  if (const int* err = std::get_if<int>(&held)) return {*err, 0};
  const int folder = std::get<Held>(held).folder.get();
  auto read = read_records(folder);
  if (const int* err = std::get_if<int>(&read)) return {*err, 0};
  const auto& before = std::get<std::vector<WorkRecord>>(read);
  // While the step runs (and should the program end in it) the journal
  // holds the records of both sides of it: a cleaner then acts on the one
  // that matches what it finds.
  std::vector<WorkRecord> during = before;
  for (const auto& r : add)
    if (!holds(during, r)) during.push_back(r);
  std::vector<WorkRecord> after;
  for (const auto& r : during)
    if (!holds(drop, r)) after.push_back(r);
  const bool now = step ? during != before : after != before;
  if (now) {
    if (const int err = write_records(folder, step ? during : after)) return {err, 0};
  }
  if (!step) return {};
  const int err = step();
  // A failed step leaves things as they were; the records are put back,
  // though one of a name the step did not give would only be dropped by
  // the next cleaner.
  const auto& settled = err == 0 ? after : before;
  if (settled != during) write_records(folder, settled);
  return {0, err};
}

int WorkJournal::sweep(const std::function<std::vector<WorkRecord>(const std::vector<WorkRecord>&)>& visit) const {
  auto held = hold(file_, false);
  if (const int* err = std::get_if<int>(&held)) return *err == ENOENT ? 0 : *err;
  const int folder = std::get<Held>(held).folder.get();
  auto read = read_records(folder);
  if (const int* err = std::get_if<int>(&read)) return *err;
  const auto& before = std::get<std::vector<WorkRecord>>(read);
  if (before.empty()) return 0;
  const std::vector<WorkRecord> kept = visit(before);
  if (kept == before) return 0;
  return write_records(folder, kept);
}

}  // namespace clarn
