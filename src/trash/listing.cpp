#include "trash/listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <numeric>

#include "base/byte_sum.h"
#include "base/environment.h"
#include "base/system_calls.h"
#include "base/utf8.h"
#include "disk/path_compare.h"
#include "disk/size.h"
#include "trash/expunge.h"
#include "trash/locations.h"
#include "trash/trash_dirs.h"

namespace clarn {

namespace {

// The part before the last "."; the whole name when it has none or when its
// only "." is the first character.
std::string_view stem_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// <identifier's folder's folder>/files/<stem>; nothing when the identifier
// has no two folders above it.
std::optional<std::string> entry_path_of(std::string_view identifier) {
  const auto parts = path_components(identifier);
  if (identifier.empty() || identifier[0] != '/' || parts.size() < 3) return std::nullopt;
  std::string trash = "/";
  for (size_t i = 0; i + 2 < parts.size(); ++i) trash = join_path(trash, parts[i]);
  return join_path(join_path(trash, "files"), stem_of(parts.back()));
}

bool is_app_name(std::string_view name) {
  const std::string ext = file_extension(name);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(ext[0]) == 'a' && lower(ext[1]) == 'p' && lower(ext[2]) == 'p';
}

// The steps of the item test that read only the path's text.
std::optional<TrashPathRefusal> refusal_by_text(std::string_view path) {
  if (path.empty() || path[0] != '/') return TrashPathRefusal{TrashPathCode::NotAbsolute};
  if (has_dot_dot(path)) return TrashPathRefusal{TrashPathCode::DotDot};
  if (path_components(path).empty()) return TrashPathRefusal{TrashPathCode::NotInTrash};
  return std::nullopt;
}

// Only "does not exist" means gone; any other failure must not be mistaken
// for an item that was already removed.
TrashPathRefusal refusal_of_error(int err) {
  if (err == ENOENT || err == ENOTDIR) return TrashPathRefusal{TrashPathCode::Gone};
  return TrashPathRefusal{TrashPathCode::Unexaminable, err};
}

// The canonical form of an item's folder, when it is one of the home Trash
// folders.
std::variant<std::string, TrashPathRefusal> resolve_trash_folder(const std::string& folder,
                                                                 const std::vector<std::string>& trash_folders) {
  auto real = real_path(folder);
  if (const int* err = std::get_if<int>(&real)) return refusal_of_error(*err);
  std::string& real_folder = std::get<std::string>(real);
  for (const auto& t : trash_folders)
    if (same_path(real_folder, t)) return std::move(real_folder);
  return TrashPathRefusal{TrashPathCode::NotInTrash};
}

// The item test over the entries of one listing. They lie in a few Trash
// folders, each read through its one open `files`, and each item was
// examined once, through that folder, as it was read. The paths built from
// the info files of one Trash folder all lie in one folder, whose text is
// checked and whose real path is resolved once; the stems, names of the
// folder's own entries, need no check. A folder counts when its real path
// is one of the home Trash folders and is the very folder the items were
// examined in.
class ListingItemTest {
 public:

  // The item's path as built from its info file, when it passes the test
  // of check_trash_item_path; nothing otherwise.
  std::optional<std::string> item_path(const TrashRecord& record, const TrashItemSeen& seen) {
    if (!seen.item) return std::nullopt;
    if (record.trash_dir != trash_dir_ || seen.files_fd != folder_fd_) take_folder(record, seen.files_fd);
    if (!folder_) return std::nullopt;
    return join_path(*folder_, record_stem(record));
  }

 private:
  void take_folder(const TrashRecord& record, int files_fd) {
    trash_dir_ = record.trash_dir;
    folder_fd_ = files_fd;
    folder_.reset();
    const auto path = entry_path_of(record.identifier);
    if (!path || refusal_by_text(*path)) return;
    std::string folder = folder_of(*path);
    if (is_home_trash_folder(folder, files_fd)) folder_ = std::move(folder);
  }

  bool is_home_trash_folder(const std::string& folder, int files_fd) {
    if (!trash_folders_) trash_folders_ = trash_files_dir();
    const auto real = resolve_trash_folder(folder, *trash_folders_);
    const auto* resolved = std::get_if<std::string>(&real);
    if (!resolved) return false;
    struct stat by_path {}, open {};
    return files_fd >= 0 && ::stat(resolved->c_str(), &by_path) == 0 && ::fstat(files_fd, &open) == 0 &&
           by_path.st_dev == open.st_dev && by_path.st_ino == open.st_ino;
  }

  // The home Trash's `files`, resolved when first needed.
  std::optional<std::vector<std::string>> trash_folders_;
  // The Trash folder of the entries seen last, and the folder of their
  // items when it passed.
  std::string trash_dir_;
  int folder_fd_ = -1;
  std::optional<std::string> folder_;
};

TrashKind kind_of(const struct stat& item, std::string_view name) {
  if (S_ISLNK(item.st_mode)) return TrashKind::Link;
  if (S_ISDIR(item.st_mode)) return is_app_name(name) ? TrashKind::App : TrashKind::Folder;
  return TrashKind::File;
}

ListedTrashEntry make_entry(TrashRecord record, const TrashItemSeen& seen, ListingItemTest& item_test,
                            const TrashSys& sys) {
  ListedTrashEntry le;
  TrashEntry& e = le.entry;
  e.name = lossy_utf8(record.name);
  // The item test, the kind and the size work on the item's own bytes: the
  // text of a name that is not UTF-8 may name another item of the Trash
  // (a\xff reads as "a\uFFFD", which is also a real name).
  le.item = item_test.item_path(record, seen);
  // Shown only when its text names this very item.
  if (le.item && is_valid_utf8(*le.item)) e.path = *le.item;

  const std::string stem = record_stem(record);
  if (le.item) {
    // The item as it was examined through its folder, once.
    e.kind = kind_of(*seen.item, final_name(*le.item));
    e.size = entry_size(seen.files_fd, stem.c_str(), *seen.item, never_cancelled());
  } else if (seen.item) {
    // Outside the home Trash: what the Trash's own metadata says.
    const auto metadata = trash_item_metadata(seen.files_fd, stem, *seen.item, sys);
    if (const auto* m = std::get_if<TrashMetadata>(&metadata)) {
      e.kind = m->is_folder ? TrashKind::Folder : TrashKind::File;
      if (!m->is_folder) e.size = m->count;
    }
  }
  // The raw bytes: two info files whose names differ only in bytes that
  // are not UTF-8 read the same as text, and must not share an id.
  e.id = trash_entry_id(record.identifier, record.deletion_time);
  if (record.deletion_time > 0) e.trashed_at = static_cast<double>(record.deletion_time);
  // An entry whose Trash does not say where it came from shows no origin,
  // and cannot be put back; it is still listed, sized and deletable.
  if (record.origin == TrashOrigin::Recorded) e.original_path = lossy_utf8(record_original_path(record));
  le.record = std::move(record);
  return le;
}

}  // namespace

std::string_view trash_kind_name(TrashKind k) {
  switch (k) {
    case TrashKind::File: return "file";
    case TrashKind::Folder: return "folder";
    case TrashKind::App: return "app";
    case TrashKind::Link: return "link";
  }
  return "file";
}

std::string_view trash_note_kind_name(TrashNoteKind k) {
  switch (k) {
    case TrashNoteKind::SetAside: return "setAside";
    case TrashNoteKind::MountNotAnswering: return "mountNotAnswering";
    case TrashNoteKind::HeldElsewhere: return "heldElsewhere";
  }
  return "setAside";
}

json to_json(const TrashNote& n) {
  json j = json::object();
  j["kind"] = trash_note_kind_name(n.kind);
  j["path"] = json_text(n.path);
  // Only the notes about an item name one; the others keep their form.
  if (n.kind == TrashNoteKind::HeldElsewhere) j["name"] = json_text(n.name);
  return j;
}

std::string_view trash_access_name(TrashAccess a) {
  switch (a) {
    case TrashAccess::Full: return "full";
    case TrashAccess::Finder: return "finder";
    case TrashAccess::Denied: return "denied";
  }
  return "denied";
}

json to_json(const TrashEntry& e) {
  json j = json::object();
  j["id"] = e.id;
  j["name"] = json_text(e.name);
  j["path"] = json_optional_text(e.path);
  j["kind"] = trash_kind_name(e.kind);
  j["size"] = json_optional_number(e.size);
  j["trashedAt"] = json_float(e.trashed_at);
  j["originalPath"] = json_optional_text(e.original_path);
  j["volume"] = json_optional_text(e.volume);
  return j;
}

json to_json(const TrashListing& l) {
  json j = json::object();
  j["items"] = json_list(l.items);
  j["total"] = l.total;
  j["count"] = l.count;
  j["access"] = trash_access_name(l.access);
  j["canDeleteItems"] = l.can_delete_items;
  j["canRestore"] = l.can_restore;
  j["sizesPartial"] = l.sizes_partial;
  j["error"] = json_optional_text(l.error);
  j["notes"] = json_list(l.notes);
  return j;
}

std::string serialize_trash_listing(const TrashListing& l) {
  std::string out;
  out.reserve(128);
  out += dump_compact(to_json(l));
  return out;
}

std::string trash_entry_id(std::string_view identifier, int64_t deletion_time) {
  return fnv1a_hex(std::string(identifier) + "|" + std::to_string(deletion_time));
}

std::vector<std::string> home_trash_files_path(std::string_view home) {
  // The Trash folder as the move side takes it (it may be a link to a
  // folder of the user's own); its `files` must be a real folder.
  const std::string trash = join_path(xdg_folder(XdgFolder::Data, std::string(home)).native(), "Trash");
  const TrashFolder folder = open_home_trash_folder(trash, false, system_trash_sys());
  struct stat st {};
  if (!folder.ok() || ::fstatat(folder.fd.get(), "files", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return {};
  return {join_path(trash, "files")};
}

std::vector<std::string> canonicalize_existing(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    auto real = real_path(p);
    const auto* c = std::get_if<std::string>(&real);
    if (c && std::find(out.begin(), out.end(), *c) == out.end()) out.push_back(*c);
  }
  return out;
}

std::vector<std::string> trash_files_dir() { return canonicalize_existing(home_trash_files_path(trash_home_folder())); }

std::string trash_path_refusal_text(const TrashPathRefusal& r) {
  switch (r.code) {
    case TrashPathCode::NotAbsolute: return "not an absolute path";
    case TrashPathCode::DotDot: return "path contains '..'";
    case TrashPathCode::NotInTrash: return "not an item in the Trash";
    case TrashPathCode::Unexaminable: return os_error_text(r.error);
    case TrashPathCode::Gone: return "";
  }
  return "";
}

std::variant<std::string, TrashPathRefusal> check_trash_item_path(std::string_view path,
                                                                  const std::vector<std::string>& trash_folders) {
  if (auto refusal = refusal_by_text(path)) return *refusal;
  const std::string folder = folder_of(path);
  const std::string item = join_path(folder, path_components(path).back());
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return refusal_of_error(errno);
  auto real_folder = resolve_trash_folder(folder, trash_folders);
  if (auto* refusal = std::get_if<TrashPathRefusal>(&real_folder)) return *refusal;
  return join_path(std::get<std::string>(real_folder), path_components(path).back());
}

ListedTrash finish_trash_listing(std::vector<ListedTrashEntry> entries, TrashAccess access, bool can_delete_items,
                                 bool can_restore, std::optional<std::string> error, std::vector<TrashNote> notes) {
  // The order is found on positions, so that each entry moves once.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    const TrashEntry& a = entries[i].entry;
    const TrashEntry& b = entries[j].entry;
    const uint64_t sa = a.size.value_or(0), sb = b.size.value_or(0);
    if (sa != sb) return sa > sb;
    return a.name < b.name;
  });
  ListedTrash out;
  TrashListing& l = out.listing;
  l.items.reserve(entries.size());
  out.entries.reserve(entries.size());
  for (const size_t i : order) {
    const TrashEntry& e = entries[i].entry;
    if (e.size) add_bytes(l.total, *e.size);
    else l.sizes_partial = true;
    l.items.push_back(e);
    out.entries.push_back(std::move(entries[i]));
  }
  l.count = out.entries.size();
  l.access = access;
  l.can_delete_items = can_delete_items;
  l.can_restore = can_restore;
  l.error = std::move(error);
  l.notes = std::move(notes);
  return out;
}

namespace {

// The entries of one Trash folder, made on the thread that reads it, with
// the calls that thread makes.
class ListingSink final : public TrashFolderSink {
 public:
  explicit ListingSink(TrashSys sys) : sys_(std::move(sys)) {}
  void add(TrashRecord record, const TrashItemSeen& seen) override {
    entries.push_back(make_entry(std::move(record), seen, item_test_, sys_));
  }
  std::vector<ListedTrashEntry> entries;

 private:
  TrashSys sys_;
  // The home Trash's folders are resolved once its mount was seen to
  // answer, when the first entry comes.
  ListingItemTest item_test_;
};

}  // namespace

ListedTrash list_trash(const TrashSys& sys) {
  std::vector<std::string> not_answering, set_aside;
  std::vector<ItemHeldElsewhere> held_elsewhere;
  // Each entry is made while its Trash folder is open, on that folder's
  // thread.
  auto read = read_trash_records([](const TrashSys& calls) { return std::make_shared<ListingSink>(calls); }, sys,
                                 &not_answering, &set_aside, &held_elsewhere);
  // Each volume left out is named, so that the view can say which Trash it
  // could not show, and why; and so is each thing set aside in a Trash
  // folder's private place, and each item there that another copy of the
  // program left and no copy here brings back.
  std::vector<TrashNote> notes;
  for (auto& path : set_aside) notes.push_back({TrashNoteKind::SetAside, std::move(path)});
  for (auto& held : held_elsewhere)
    notes.push_back({TrashNoteKind::HeldElsewhere, std::move(held.path), std::move(held.name)});
  for (auto& point : not_answering) notes.push_back({TrashNoteKind::MountNotAnswering, std::move(point)});
  if (const auto* error = std::get_if<std::string>(&read))
    return finish_trash_listing({}, TrashAccess::Denied, false, false, "Error during a `trash` operation: " + *error,
                                std::move(notes));
  std::vector<ListedTrashEntry> entries;
  for (const auto& sink : std::get<std::vector<std::shared_ptr<TrashFolderSink>>>(read)) {
    auto& made = static_cast<ListingSink&>(*sink).entries;
    std::move(made.begin(), made.end(), std::back_inserter(entries));
  }
  return finish_trash_listing(std::move(entries), TrashAccess::Full, true, true, std::nullopt, std::move(notes));
}

}  // namespace clarn
