#pragma once
// The identities of the installed applications, indexed once per listing
// for item discovery and the leftover matcher. Immutable once built and
// shared by reference between jobs.
#include <optional>
#include <string>
#include <vector>

namespace clarn {

// One installed application as the index sees it.
struct AppIdentity {
  std::string path;  // where the app lies
  std::string bundle_id;  // empty when it has none
  std::vector<std::string> names;  // display names
  std::vector<std::string> identifiers;  // further identifiers it claims
  std::vector<std::string> declared_groups;  // group identifiers it declares
};

// One folder or file found in a Library place, with the identifiers read
// from it. `key` and the identifier fields are lower case.
struct LibraryEntry {
  std::string path;
  std::string key;  // the entry's name or identifier
  std::vector<std::string> associated_ids;  // a launch job's associated identifiers
  std::optional<std::string> group_id;
  std::optional<std::string> container_id;
  std::optional<std::string> job_label;
  std::optional<std::string> program;  // a program path the entry names
  std::optional<std::string> program_argument;  // a second program path it names
  std::string place;  // the Library place it was found in
  bool system = false;  // found in the system Library
};

// The per-app lists have one element per identity, in identity order.
struct AppIndex {
  std::vector<AppIdentity> identities;
  std::vector<LibraryEntry> library_entries;
  // The bundle identifier in lower case; none when the identity has none.
  std::vector<std::optional<std::string>> bundle_ids;
  // Identifiers of the app that no other app claims.
  std::vector<std::vector<std::string>> exclusive_ids;
  // Lower case, protected vendor names dropped, sorted bytewise, each once.
  std::vector<std::vector<std::string>> identifiers;
  // Lower case, protected vendor names dropped, given order, repeats kept.
  std::vector<std::vector<std::string>> declared_groups;
};

// Never fails. Two empty lists give an empty index.
AppIndex build_app_index(std::vector<AppIdentity> identities, std::vector<LibraryEntry> library_entries);

}  // namespace clarn
