#include "trash/listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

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

ListedTrashEntry make_entry(const TrashRecord& record, const std::vector<std::string>& trash_folders,
                            const TrashSys& sys) {
  ListedTrashEntry le;
  le.record = record;
  TrashEntry& e = le.entry;
  e.name = lossy_utf8(record.name);
  const auto metadata = trash_record_metadata(record, sys);
  // The item test, the kind and the size work on the item's own bytes: the
  // text of a name that is not UTF-8 may name another item of the Trash
  // (a\xff reads as "a\uFFFD", which is also a real name).
  if (auto p = entry_path_of(record.identifier))
    if (std::holds_alternative<std::string>(check_trash_item_path(*p, trash_folders))) le.item = std::move(*p);
  // Shown only when its text names this very item.
  if (le.item && is_valid_utf8(*le.item)) e.path = *le.item;

  struct stat st {};
  if (le.item && ::lstat(le.item->c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) e.kind = TrashKind::Link;
    else if (S_ISDIR(st.st_mode)) e.kind = is_app_name(final_name(*le.item)) ? TrashKind::App : TrashKind::Folder;
    else e.kind = TrashKind::File;
  } else if (auto* m = std::get_if<TrashMetadata>(&metadata)) {
    e.kind = m->is_folder ? TrashKind::Folder : TrashKind::File;
  }
  if (le.item) {
    e.size = path_size(*le.item, never_cancelled());
  } else if (auto* m = std::get_if<TrashMetadata>(&metadata); m && !m->is_folder) {
    e.size = m->count;
  }
  // The raw bytes: two info files whose names differ only in bytes that
  // are not UTF-8 read the same as text, and must not share an id.
  e.id = trash_entry_id(record.identifier, record.deletion_time);
  if (record.deletion_time > 0) e.trashed_at = static_cast<double>(record.deletion_time);
  // An entry whose Trash does not say where it came from shows no origin,
  // and cannot be put back; it is still listed, sized and deletable.
  if (record.origin == TrashOrigin::Recorded) e.original_path = lossy_utf8(record_original_path(record));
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
  }
  return "setAside";
}

json to_json(const TrashNote& n) {
  json j = json::object();
  j["kind"] = trash_note_kind_name(n.kind);
  j["path"] = json_text(n.path);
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
  if (path.empty() || path[0] != '/') return TrashPathRefusal{TrashPathCode::NotAbsolute};
  if (has_dot_dot(path)) return TrashPathRefusal{TrashPathCode::DotDot};
  const auto parts = path_components(path);
  if (parts.empty()) return TrashPathRefusal{TrashPathCode::NotInTrash};
  const std::string folder = folder_of(path);
  const std::string item = join_path(folder, parts.back());

  // Only "does not exist" means gone; any other failure must not be
  // mistaken for an item that was already removed.
  auto failure = [](int err) {
    if (err == ENOENT || err == ENOTDIR) return TrashPathRefusal{TrashPathCode::Gone};
    return TrashPathRefusal{TrashPathCode::Unexaminable, err};
  };
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return failure(errno);
  const auto real = real_path(folder);
  if (const int* err = std::get_if<int>(&real)) return failure(*err);
  const std::string& real_folder = std::get<std::string>(real);
  for (const auto& t : trash_folders)
    if (same_path(real_folder, t)) return join_path(real_folder, parts.back());
  return TrashPathRefusal{TrashPathCode::NotInTrash};
}

ListedTrash finish_trash_listing(std::vector<ListedTrashEntry> entries, TrashAccess access, bool can_delete_items,
                                 bool can_restore, std::optional<std::string> error, std::vector<TrashNote> notes) {
  std::stable_sort(entries.begin(), entries.end(), [](const ListedTrashEntry& a, const ListedTrashEntry& b) {
    const uint64_t sa = a.entry.size.value_or(0), sb = b.entry.size.value_or(0);
    if (sa != sb) return sa > sb;
    return a.entry.name < b.entry.name;
  });
  ListedTrash out;
  TrashListing& l = out.listing;
  for (const auto& e : entries) {
    if (e.entry.size) add_bytes(l.total, *e.entry.size);
    else l.sizes_partial = true;
    l.items.push_back(e.entry);
  }
  l.count = entries.size();
  l.access = access;
  l.can_delete_items = can_delete_items;
  l.can_restore = can_restore;
  l.error = std::move(error);
  l.notes = std::move(notes);
  out.entries = std::move(entries);
  return out;
}

ListedTrash list_trash(const TrashSys& sys) {
  std::vector<std::string> not_answering, set_aside;
  auto records = list_trash_records(sys, &not_answering, &set_aside);
  // Each volume left out is named, so that the view can say which Trash it
  // could not show, and why; and so is each thing set aside in a Trash
  // folder's private place.
  std::vector<TrashNote> notes;
  for (auto& path : set_aside) notes.push_back({TrashNoteKind::SetAside, std::move(path)});
  for (auto& point : not_answering) notes.push_back({TrashNoteKind::MountNotAnswering, std::move(point)});
  if (auto* err = std::get_if<std::string>(&records))
    return finish_trash_listing({}, TrashAccess::Denied, false, false, "Error during a `trash` operation: " + *err,
                                std::move(notes));
  const auto trash_folders = trash_files_dir();
  std::vector<ListedTrashEntry> entries;
  for (const auto& r : std::get<std::vector<TrashRecord>>(records)) entries.push_back(make_entry(r, trash_folders, sys));
  return finish_trash_listing(std::move(entries), TrashAccess::Full, true, true, std::nullopt, std::move(notes));
}

}  // namespace clarn
