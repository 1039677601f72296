#pragma once
// Bytes counted once where findings hold one another: an old download folder
// and a large file inside it, a cache folder and an entry of it. Each may be
// offered on its own, but a sum over several of them must not count the
// inner one's bytes a second time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace clarn {

// The folders above a normalized path, nearest first: "/a/b/c" gives
// "/a/b", "/a" and "/". Views into `path`.
std::vector<std::string_view> folders_above(std::string_view path);

// The places whose bytes a finding stands for: a Trash action's paths, else
// the finding's own path; none for a finding without either.
std::vector<std::string> finding_places(const Finding& f);

// For each entry (the places of one finding or plan item), whether its bytes
// are already counted by the others: every one of its places lies inside a
// place of another entry, or is the very place of an earlier entry. An entry
// without places is never counted by another. Paths compare by components.
std::vector<bool> counted_elsewhere(const std::vector<std::vector<std::string>>& entries);

// The sum of `size` over findings, each byte once.
uint64_t size_counted_once(const std::vector<const Finding*>& findings);

}  // namespace clarn
