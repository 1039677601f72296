#include "compress/work_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include "base/environment.h"
#include "base/small_file.h"
#include "base/system_calls.h"
#include "base/utf8.h"
#include "base/version.h"
#include "disk/mount_probe.h"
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
// The side record of the originals a broken journal named, and its new
// copy while it is written.
constexpr const char* kNamedName = "work-files-originals.json";
constexpr const char* kNewNamedName = "work-files-originals.json.new";
constexpr std::string_view kTemporaryKind = "temporary";
constexpr std::string_view kSetAsideKind = "setAside";
constexpr std::string_view kTrashInfoKind = "trashInfo";
constexpr std::string_view kTrashInfoSuffix = ".trashinfo";
// The most a Trash information file of ours says: a path of any length.
constexpr std::size_t kInfoTextCap = std::size_t{64} << 10;

json record_json(const WorkRecord& r) {
  json j = json::object();
  j["kind"] = r.kind == WorkKind::SetAside ? kSetAsideKind : r.kind == WorkKind::TrashInfo ? kTrashInfoKind : kTemporaryKind;
  // Names and paths are bytes: kept escaped, so any name is valid JSON.
  j["folder"] = percent_encode_path(r.folder);
  j["folderDevice"] = static_cast<uint64_t>(r.folder_device);
  j["folderInode"] = static_cast<uint64_t>(r.folder_inode);
  j["name"] = percent_encode_path(r.name);
  j["device"] = static_cast<uint64_t>(r.device);
  j["inode"] = static_cast<uint64_t>(r.inode);
  if (r.kind != WorkKind::Temporary) j["original"] = percent_encode_path(r.original);
  if (r.kind == WorkKind::TrashInfo) j["text"] = percent_encode_path(r.text);
  if (r.born_seconds != 0 || r.born_nanoseconds != 0) {
    j["bornSeconds"] = r.born_seconds;
    j["bornNanoseconds"] = r.born_nanoseconds;
  }
  if (r.folder_mark.generation != 0) j["folderGeneration"] = r.folder_mark.generation;
  if (r.folder_mark.born_seconds != 0 || r.folder_mark.born_nanoseconds != 0) {
    j["folderBornSeconds"] = r.folder_mark.born_seconds;
    j["folderBornNanoseconds"] = r.folder_mark.born_nanoseconds;
  }
  return j;
}

std::optional<uint64_t> number_at(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// A birth time kept as the two keys `seconds` and `nanoseconds`: {0, 0}
// when the record has neither, nothing when they cannot be read.
std::optional<std::pair<int64_t, uint32_t>> birth_at(const json& j, const char* seconds, const char* nanoseconds) {
  if (!j.contains(seconds) && !j.contains(nanoseconds)) return std::pair<int64_t, uint32_t>{0, 0};
  const auto s = j.find(seconds);
  const auto ns = number_at(j, nanoseconds);
  if (s == j.end() || !s->is_number_integer() || !ns || *ns >= 1'000'000'000) return std::nullopt;
  return std::pair{s->get<int64_t>(), static_cast<uint32_t>(*ns)};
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
  else if (*kind == kTrashInfoKind) r.kind = WorkKind::TrashInfo;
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
  const auto born = birth_at(j, "bornSeconds", "bornNanoseconds");
  if (!born) return std::nullopt;
  std::tie(r.born_seconds, r.born_nanoseconds) = *born;
  // A record written before folders were marked has no mark: its folder
  // is then told by its device and inode alone.
  const auto folder_born = birth_at(j, "folderBornSeconds", "folderBornNanoseconds");
  if (!folder_born) return std::nullopt;
  std::tie(r.folder_mark.born_seconds, r.folder_mark.born_nanoseconds) = *folder_born;
  if (j.contains("folderGeneration")) {
    const auto generation = number_at(j, "folderGeneration");
    if (!generation || *generation > UINT32_MAX) return std::nullopt;
    r.folder_mark.generation = static_cast<uint32_t>(*generation);
  }
  if (r.kind != WorkKind::Temporary) {
    const auto original = bytes_at(j, "original");
    if (!original || !is_entry_name(*original)) return std::nullopt;
    r.original = *original;
  }
  if (r.kind == WorkKind::TrashInfo) {
    // Only the information file of that very item.
    const auto text = bytes_at(j, "text");
    if (!text || text->size() > kInfoTextCap || r.name != r.original + std::string(kTrashInfoSuffix))
      return std::nullopt;
    r.text = *text;
  }
  return r;
}

// The turns of this copy's threads at the journal. The lock is held by an
// open file, so two threads of one copy exclude each other as two copies
// do; waiting for a thread of this copy, which lets go once its step is
// done, is not waiting for a copy that is stopped or stuck, and is never
// cut short nor told as another copy.
std::mutex& journal_turn() {
  static std::mutex turn;
  return turn;
}

// The journals this thread holds now, the outermost first. A step run
// under the journal (or a recovery's look at the records) may itself
// change the journal: it goes on under the turn and the lock its thread
// holds already, since waiting for them would be waiting for itself.
thread_local std::vector<std::string> journals_held_here;

// This thread's turn at the journal `file`: this copy's turn, taken by the
// outermost only, and whether the thread held that journal already.
class Turn {
 public:
  Turn() = default;
  explicit Turn(std::string file) : file_(std::move(file)), active_(true) {
    auto& held = journals_held_here;
    nested_ = std::find(held.begin(), held.end(), file_) != held.end();
    if (held.empty()) turn_ = std::unique_lock(journal_turn());
    held.push_back(file_);
  }
  Turn(Turn&& o) noexcept
      : file_(std::move(o.file_)), turn_(std::move(o.turn_)), active_(std::exchange(o.active_, false)),
        nested_(o.nested_) {}
  Turn& operator=(Turn&& o) noexcept {
    if (this != &o) {
      release();
      file_ = std::move(o.file_);
      turn_ = std::move(o.turn_);
      active_ = std::exchange(o.active_, false);
      nested_ = o.nested_;
    }
    return *this;
  }
  ~Turn() { release(); }
  // Whether this thread held the journal already: its lock is held then.
  bool nested() const { return nested_; }

 private:
  void release() {
    if (!active_) return;
    active_ = false;
    auto& held = journals_held_here;
    const auto it = std::find(held.rbegin(), held.rend(), file_);
    if (it != held.rend()) held.erase(std::next(it).base());
    if (turn_.owns_lock()) turn_.unlock();
  }

  std::string file_;
  std::unique_lock<std::mutex> turn_;
  bool active_ = false;
  bool nested_ = false;
};

// The journal's folder, open, with this thread's turn and the journal's
// lock held (the lock let go first).
struct Held {
  Turn turn;
  Fd folder;
  Fd lock;  // not open where the thread held the journal already
};

// The most a journal may hold: far more than any number of compressions
// at once ever records.
constexpr std::size_t kJournalCap = std::size_t{4} << 20;

// How long a change waits for another copy of the program to let go of
// the lock, and how often it looks. A change holds it for a rename or two;
// one that holds it longer is a copy that is stopped or stuck, and waiting
// on would hold this copy's work (and its busy gate) for as long.
constexpr auto kLockPatience = std::chrono::seconds(3);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

// Why the journal cannot be used; `path` is what to move away.
JournalProblem unusable(const fs::path& path, std::string what) {
  return {JournalTrouble::Unusable, path.native(), std::move(what)};
}

// Why an entry of the journal's folder cannot be used: the system's error
// (`err`), or, with `err` 0, the entry is not a regular file of this user.
struct Unfit {
  int err = 0;
  std::string what;
};

Unfit refused_open(int err) {
  switch (err) {
    case ELOOP: return {0, "it is a symbolic link"};
    case EISDIR: return {0, "it is a folder"};
    // A FIFO opened for writing, non-blocking, with no one at the other end.
    case ENXIO: return {0, "it is not a regular file"};
    default: return {err, os_error_text(err)};
  }
}

// Opens the entry `name` of the journal's folder without following a link
// and without waiting on a FIFO, and checks that what it opened is a
// regular file of this user.
std::variant<Fd, Unfit> open_own(int folder, const char* name, int flags) {
  Fd fd(::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.ok()) return refused_open(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unfit{errno, os_error_text(errno)};
  if (S_ISDIR(st.st_mode)) return Unfit{0, "it is a folder"};
  if (!S_ISREG(st.st_mode)) return Unfit{0, "it is not a regular file"};
  if (st.st_uid != ::geteuid()) return Unfit{0, "it belongs to another user"};
  return fd;
}

// The journal's reason for an entry that cannot be used: the entry itself
// is named when it is the wrong kind of file or another user's, the
// journal when the system refused (a read-only or full folder).
JournalProblem unusable(const fs::path& file, const char* name, const Unfit& unfit) {
  return unusable(unfit.err == 0 ? file.parent_path() / name : file, unfit.what);
}

// The journal as it stands in its folder: each change puts a new copy in
// its place, so a copy that changes it is seen at work.
std::pair<ino_t, int64_t> journal_version(int folder) {
  struct stat st {};
  if (::fstatat(folder, kJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0) return {0, 0};
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Takes the lock, waiting for another copy of the program to let go of it
// a few seconds at most after that copy last changed the journal: a copy
// making change after change at work takes the lock again and again, and
// is waited for (however slow a busy disk makes each change), while one
// that holds the lock and changes nothing is stopped or stuck. Nothing
// when taken.
std::optional<JournalProblem> lock_within_patience(int lock, int folder, const fs::path& file) {
  auto until = std::chrono::steady_clock::now() + kLockPatience;
  auto seen = journal_version(folder);
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return unusable(file, os_error_text(errno));
    const auto now = std::chrono::steady_clock::now();
    if (const auto version = journal_version(folder); version != seen) {
      seen = version;
      until = now + kLockPatience;
    }
    if (now >= until) return JournalProblem{JournalTrouble::Busy, file.native(), ""};
    std::this_thread::sleep_for(kLockPoll);
  }
  return std::nullopt;
}

// Opens the journal's folder (creating it when `create`) and takes the
// lock. Nothing (and no problem) when there is no journal and none is to
// be made.
std::variant<Held, JournalProblem, std::monostate> hold(const fs::path& file, bool create) {
  if (file.empty()) return unusable(file, "there is no home folder");
  const fs::path folder = file.parent_path();
  // Nothing of the folder is touched before every mount on the way to it
  // answered: the data folder may lie on a share whose server went away.
  std::string silent;
  if (!MountWatch().resolve(folder.native(), &silent))
    return JournalProblem{JournalTrouble::NotAnswering, file.native(), not_answering_reason(silent)};
  if (create) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows at the open below
  }
  Held held;
  held.folder = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held.folder.ok()) {
    if (!create && errno == ENOENT) return std::monostate{};
    return unusable(file, os_error_text(errno));
  }
  if (!create) {
    // Without a journal there is nothing to lock for.
    struct stat st {};
    if (::fstatat(held.folder.get(), kJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::monostate{};
      return unusable(file, os_error_text(errno));
    }
  }
  held.turn = Turn(file.native());
  // Held by this thread already: a second open of the lock would be
  // refused by the thread's own.
  if (held.turn.nested()) return held;
  auto lock = open_own(held.folder.get(), kLockName, O_RDWR | O_CREAT);
  if (auto* unfit = std::get_if<Unfit>(&lock)) return unusable(file, kLockName, *unfit);
  held.lock = std::move(std::get<Fd>(lock));
  // Exclusive: every change reads the journal, changes it and writes it
  // back whole, and two at once would lose one's records.
  if (auto problem = lock_within_patience(held.lock.get(), held.folder.get(), file)) return *problem;
  return held;
}

// Whether a text holds nothing but white space: a journal emptied by hand
// holds no records.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The records, or why the journal cannot be read. A missing journal holds
// none. One whose text is not a journal is not read as empty: its records
// are unknown, and one of them may be the only trace of a user's file set
// aside under a name of ours.
std::variant<std::vector<WorkRecord>, JournalProblem> read_records(int folder, const fs::path& file) {
  auto opened = open_own(folder, kJournalName, O_RDONLY);
  if (auto* unfit = std::get_if<Unfit>(&opened)) {
    if (unfit->err == ENOENT) return std::vector<WorkRecord>{};
    return unusable(file, kJournalName, *unfit);
  }
  const SmallFileRead read = read_small_file_from(std::get<Fd>(opened).get(), kJournalCap);
  if (const int* err = std::get_if<int>(&read))
    return unusable(file, *err == EFBIG ? "it is larger than 4 MB" : os_error_text(*err));
  const std::string& text = std::get<std::string>(read);
  if (blank(text)) return std::vector<WorkRecord>{};
  auto records = parse_work_journal(text);
  if (!records) return unusable(file, "its text is not a work journal (something else changed it)");
  return std::move(*records);
}

// Replaces the file `name` of the journal's folder whole with `text`: a
// new file `new_name`, flushed, renamed over the old. Nothing when done,
// else why not.
std::optional<JournalProblem> write_whole(int folder, const fs::path& file, const char* new_name, const char* name,
                                          const std::string& text, const JournalRename& rename) {
  // A FIFO put there cannot hold us up while we hold the lock.
  auto opened = open_own(folder, new_name, O_WRONLY | O_CREAT);
  if (auto* unfit = std::get_if<Unfit>(&opened)) return unusable(file, new_name, *unfit);
  Fd fd = std::move(std::get<Fd>(opened));
  errno = 0;
  // Emptied only once it is known to be ours (a copy left by a run that
  // ended while writing).
  if (::ftruncate(fd.get(), 0) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0 || !fd.close()) {
    const int err = errno != 0 ? errno : EIO;
    ::unlinkat(folder, new_name, 0);
    return unusable(file, os_error_text(err));
  }
  const int renamed = rename ? rename(folder, new_name, folder, name) : ::renameat(folder, new_name, folder, name);
  if (renamed != 0) {
    const int err = errno;
    ::unlinkat(folder, new_name, 0);
    return unusable(file, os_error_text(err));
  }
  ::fsync(folder);
  return std::nullopt;
}

// Replaces the journal whole. Nothing when done, else why not.
std::optional<JournalProblem> write_records(int folder, const fs::path& file, const std::vector<WorkRecord>& records,
                                            const JournalRename& rename) {
  return write_whole(folder, file, kNewJournalName, kJournalName, work_journal_text(records), rename);
}

// The JSON string that begins at `at` of `text` (its opening quote), and
// where it ends; nothing when there is none.
std::optional<std::pair<std::string, size_t>> string_at(std::string_view text, size_t at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  for (size_t end = at + 1; end < text.size(); ++end) {
    if (text[end] == '\\') {
      ++end;
      continue;
    }
    if (text[end] == '\n') return std::nullopt;
    if (text[end] != '"') continue;
    const json value = json::parse(text.substr(at, end + 1 - at), nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return std::pair{value.get<std::string>(), end + 1};
  }
  return std::nullopt;
}

// The value of the first `"key": "..."` in `text`, as the bytes the
// journal escapes it from; nothing when there is none.
std::optional<std::string> field_in(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  for (size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
    size_t p = text.find_first_not_of(" \t\r\n", at + quoted.size());
    if (p == std::string_view::npos || text[p] != ':') continue;
    p = text.find_first_not_of(" \t\r\n", p + 1);
    if (p == std::string_view::npos) return std::nullopt;
    if (auto value = string_at(text, p)) return percent_decode_path(value->first);
  }
  return std::nullopt;
}

// The side record's text, and its entries read back (nothing when it is
// not one).
std::string named_text(const std::vector<NamedOriginal>& named) {
  json list = json::array();
  for (const auto& n : named) {
    json j = json::object();
    j["folder"] = percent_encode_path(n.folder);
    j["file"] = percent_encode_path(n.file);
    j["name"] = percent_encode_path(n.name);
    list.push_back(std::move(j));
  }
  json j = json::object();
  j["originals"] = std::move(list);
  return dump_pretty(j) + "\n";
}

std::optional<std::vector<NamedOriginal>> parse_named(std::string_view text) {
  if (blank(text)) return std::vector<NamedOriginal>{};
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto list = doc.find("originals");
  if (list == doc.end() || !list->is_array()) return std::nullopt;
  std::vector<NamedOriginal> named;
  for (const auto& j : *list) {
    if (!j.is_object()) return std::nullopt;
    const auto folder = bytes_at(j, "folder");
    const auto file = bytes_at(j, "file");
    const auto name = bytes_at(j, "name");
    if (!folder || !file || !name || !is_set_aside_name(*file)) return std::nullopt;
    named.push_back({*folder, *file, *name});
  }
  return named;
}

// The whole text of the file `name` of the journal's folder when it is a
// regular file of this user within `cap`; nothing when it is missing;
// else the errno (EFBIG beyond the cap).
std::variant<std::string, std::monostate, int> own_text(int folder, const char* name, std::size_t cap) {
  auto opened = open_own(folder, name, O_RDONLY);
  if (auto* unfit = std::get_if<Unfit>(&opened)) {
    if (unfit->err == ENOENT) return std::monostate{};
    return unfit->err != 0 ? unfit->err : EINVAL;
  }
  SmallFileRead read = read_small_file_from(std::get<Fd>(opened).get(), cap);
  if (const int* err = std::get_if<int>(&read)) return *err;
  return std::move(std::get<std::string>(read));
}

bool holds(const std::vector<WorkRecord>& records, const WorkRecord& r) {
  return std::find(records.begin(), records.end(), r) != records.end();
}

}  // namespace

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
  // A record that cannot be read makes the text no journal of ours: passed
  // over, it would be lost at the next write, and it may be the only trace
  // of a user's file set aside under a name of ours.
  for (const auto& f : *files) {
    auto r = record_from(f);
    if (!r) return std::nullopt;
    records.push_back(std::move(*r));
  }
  return records;
}

bool is_set_aside_name(std::string_view name) {
  constexpr std::string_view mark = ".clarn-old";
  if (name.size() < 2 || name[0] != '.' || name.find('/') != std::string_view::npos) return false;
  const size_t at = name.rfind(mark);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + mark.size());
  if (!rest.empty() && rest[0] == '-') {
    const size_t digits = rest.find_first_not_of("0123456789", 1);
    if (digits == 1 || digits == std::string_view::npos) return false;
    rest = rest.substr(digits);
  }
  // One dot, then an extension.
  return rest.size() > 1 && rest[0] == '.' && rest.find('.', 1) == std::string_view::npos;
}

std::vector<NamedOriginal> originals_named_in(std::string_view text) {
  std::vector<NamedOriginal> named;
  constexpr std::string_view key = "\"name\"";
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    // Only the record around it says more of it: a text cut short or
    // doubled by a sync tool keeps each record's own lines together.
    const size_t open = text.rfind('{', at);
    const size_t close = text.find('}', at);
    const size_t from = open == std::string_view::npos ? 0 : open;
    const std::string_view record = text.substr(from, close == std::string_view::npos ? text.npos : close - from);
    const auto file = field_in(text.substr(at, record.size() - (at - from)), "name");
    if (!file || !is_set_aside_name(*file)) continue;
    NamedOriginal n{field_in(record, "folder").value_or(""), *file, field_in(record, "original").value_or("")};
    if (std::find(named.begin(), named.end(), n) == named.end()) named.push_back(std::move(n));
  }
  return named;
}

std::string JournalProblem::text() const {
  const std::string shown = lossy_utf8(path);
  if (kind == JournalTrouble::Busy)
    return "another copy of the program is using the work journal " + shown + "; try again when it ends";
  if (kind == JournalTrouble::NotAnswering) return "cannot use the work journal " + shown + ": " + what;
  if (path.empty()) return "cannot use the work journal: " + what;
  return "cannot use the work journal " + shown + ": " + what +
         "; move it away to compress files under their own name";
}

std::optional<JournalProblem> WorkJournal::unreachable() const {
  if (file_.empty()) return std::nullopt;
  std::string silent;
  if (MountWatch().resolve(file_.parent_path().native(), &silent)) return std::nullopt;
  return JournalProblem{JournalTrouble::NotAnswering, file_.native(), not_answering_reason(silent)};
}

WorkJournal WorkJournal::of_user(JournalRename rename) {
  const auto data = xdg_folder(XdgFolder::Data);
  if (!data) return WorkJournal(fs::path(), std::move(rename));
  return WorkJournal(*data / kAppIdentifier / kJournalName, std::move(rename));
}

JournalProblem WorkJournal::refuse(JournalProblem problem) const {
  if (remembers_ && !refusal_) refusal_ = problem;
  return problem;
}

WorkJournal::Outcome WorkJournal::change_then(const std::vector<WorkRecord>& add, const std::vector<WorkRecord>& drop,
                                              const std::function<int()>& step) const {
  const auto refused = [&](const JournalProblem& problem) { return Outcome{refuse(problem).text(), 0}; };
  if (refusal_) return refused(*refusal_);
  auto held = hold(file_, true);
  if (auto* problem = std::get_if<JournalProblem>(&held)) return refused(*problem);
  const int folder = std::get<Held>(held).folder.get();
  auto read = read_records(folder, file_);
  if (auto* problem = std::get_if<JournalProblem>(&read)) return refused(*problem);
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
    if (auto problem = write_records(folder, file_, step ? during : after, rename_)) return refused(*problem);
  }
  if (!step) return {};
  const int err = step();
  // A failed step leaves things as they were: the records it added go
  // again, though one of a name the step did not give would only be
  // dropped by the next cleaner. The journal is read again first, since
  // the step may have changed it itself, and what it wrote stays. A text
  // that cannot be read now is left as it is, with the records of both
  // sides.
  auto current = read_records(folder, file_);
  if (auto* records = std::get_if<std::vector<WorkRecord>>(&current)) {
    std::vector<WorkRecord> settled;
    for (const auto& r : *records)
      if (err == 0 ? !holds(drop, r) : !holds(add, r) || holds(before, r)) settled.push_back(r);
    if (settled != *records) write_records(folder, file_, settled, rename_);
  }
  return {"", err};
}

std::optional<JournalProblem> WorkJournal::sweep(
    const std::function<void(const std::vector<WorkRecord>&)>& look,
    const std::function<std::vector<WorkRecord>(const std::vector<WorkRecord>&)>& visit) const {
  if (refusal_) return refusal_;
  // The records under the lock (a journal held or broken is met before any
  // look), or nothing to do.
  const auto records = [&](std::variant<Held, JournalProblem, std::monostate>& held)
      -> std::variant<std::vector<WorkRecord>, JournalProblem> {
    if (std::holds_alternative<std::monostate>(held)) return std::vector<WorkRecord>{};
    if (auto* problem = std::get_if<JournalProblem>(&held)) return refuse(*problem);
    auto read = read_records(std::get<Held>(held).folder.get(), file_);
    if (auto* problem = std::get_if<JournalProblem>(&read)) return refuse(*problem);
    return std::move(std::get<std::vector<WorkRecord>>(read));
  };
  {
    auto held = hold(file_, false);
    auto first = records(held);
    if (auto* problem = std::get_if<JournalProblem>(&first)) return *problem;
    if (std::get<std::vector<WorkRecord>>(first).empty()) return std::nullopt;
    held = std::monostate{};
    look(std::get<std::vector<WorkRecord>>(first));
  }
  auto held = hold(file_, false);
  auto now = records(held);
  if (auto* problem = std::get_if<JournalProblem>(&now)) return *problem;
  const auto& before = std::get<std::vector<WorkRecord>>(now);
  if (before.empty()) return std::nullopt;
  const std::vector<WorkRecord> kept = visit(before);
  std::vector<WorkRecord> dropped;
  for (const auto& r : before)
    if (!holds(kept, r)) dropped.push_back(r);
  if (dropped.empty()) return std::nullopt;
  // Read again: `visit` may have changed the journal itself, and what it
  // wrote stays; only the records it did not give back go.
  auto again = records(held);
  if (auto* problem = std::get_if<JournalProblem>(&again)) return *problem;
  const auto& current = std::get<std::vector<WorkRecord>>(again);
  std::vector<WorkRecord> after;
  for (const auto& r : current)
    if (!holds(dropped, r)) after.push_back(r);
  if (after == current) return std::nullopt;
  if (auto problem = write_records(std::get<Held>(held).folder.get(), file_, after, rename_)) return refuse(*problem);
  return std::nullopt;
}

std::vector<NamedOriginal> WorkJournal::named_originals(const std::function<bool(const NamedOriginal&)>& settled,
                                                        const std::optional<NamedOriginal>& forget) const {
  if (file_.empty() || unreachable()) return {};
  const fs::path folder_path = file_.parent_path();
  Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return {};
  // What the journal's text names while it is no journal; a journal that
  // is one names nothing here (its records speak for themselves).
  const auto mentioned = [&]() -> std::vector<NamedOriginal> {
    auto text = own_text(folder.get(), kJournalName, kJournalCap);
    const auto* t = std::get_if<std::string>(&text);
    if (!t || blank(*t) || parse_work_journal(*t)) return {};
    return originals_named_in(*t);
  };
  struct stat st {};
  const bool recorded = ::fstatat(folder.get(), kNamedName, &st, AT_SYMLINK_NOFOLLOW) == 0;
  std::vector<NamedOriginal> now = mentioned();
  if (!recorded && now.empty()) return {};
  // Under the lock, so that two copies never lose each other's entries; a
  // lock that cannot be had leaves the side record as it is.
  auto held = hold(file_, true);
  const bool locked = std::holds_alternative<Held>(held);
  if (locked) now = mentioned();
  bool readable = true;
  std::vector<NamedOriginal> kept;
  auto side = own_text(folder.get(), kNamedName, kJournalCap);
  if (auto* t = std::get_if<std::string>(&side)) {
    if (auto parsed = parse_named(*t)) kept = std::move(*parsed);
    else readable = false;
  } else if (!std::holds_alternative<std::monostate>(side)) {
    readable = false;
  }
  const std::vector<NamedOriginal> before = kept;
  for (auto& n : now)
    if (std::find(kept.begin(), kept.end(), n) == kept.end()) kept.push_back(std::move(n));
  std::vector<NamedOriginal> open;
  for (const auto& n : kept)
    if (!(forget && n == *forget) && !settled(n)) open.push_back(n);
  if (locked && readable && open != before) {
    if (open.empty()) ::unlinkat(folder.get(), kNamedName, 0);
    else write_whole(folder.get(), file_, kNewNamedName, kNamedName, named_text(open), rename_);
  }
  return open;
}

std::optional<JournalProblem> WorkJournal::check() const {
  if (refusal_) return refusal_;
  auto held = hold(file_, true);
  if (auto* problem = std::get_if<JournalProblem>(&held)) return refuse(*problem);
  auto read = read_records(std::get<Held>(held).folder.get(), file_);
  if (auto* problem = std::get_if<JournalProblem>(&read)) return refuse(*problem);
  return std::nullopt;
}

}  // namespace clarn
