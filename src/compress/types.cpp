/*
 * Gives the compression levels and media kinds their text names, matches requested paths against
 * the remembered listing to build a run's jobs, and writes candidates, listings and progress
 * events as JSON objects for the compress view.
 */
#include "compress/types.h"

#include <algorithm>

#include "base/enum_names.h"

namespace clarn {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::High: return "high";
    case Level::Balanced: return "balanced";
    case Level::Small: return "small";
  }
  // Reached only by a value outside the three levels, which is then written as "balanced".
  return "balanced";
}

std::optional<Level> parse_level(std::string_view text) {
  return enum_from_name(kLevels, level_name, text);
}

std::string_view media_kind_name(MediaKind kind) { return kind == MediaKind::Photo ? "photo" : "video"; }

std::variant<std::vector<ListedMedia>, std::string> find_listed_media(const std::vector<std::string>& paths,
                                                                      const std::vector<ListedMedia>& listing) {
  std::vector<ListedMedia> jobs;
  for (const auto& path : paths) {
    // The first entry whose text equals the request is the one taken.
    const auto it = std::find_if(listing.begin(), listing.end(), [&](const ListedMedia& m) { return m.path == path; });
    // Stops at the first unknown path, so the jobs matched so far are dropped.
    if (it == listing.end()) return "not in the last listing: " + path;
    jobs.push_back(*it);
    // Only entries after the match are searched, e.g. texts "x","y","x": the first "x" matches at
    // 0, another sits at 2, so shared_text is true.
    jobs.back().shared_text =
        std::find_if(it + 1, listing.end(), [&](const ListedMedia& m) { return m.path == path; }) != listing.end();
  }
  return jobs;
}

json to_json(const MediaCandidate& c) {
  json j = json::object();
  j["path"] = json_text(c.path);
  j["name"] = json_text(c.name);
  j["folder"] = json_text(c.folder);
  j["kind"] = media_kind_name(c.kind);
  j["size"] = c.size;
  j["width"] = c.width;
  j["height"] = c.height;
  j["duration"] = json_float(c.duration);
  j["estimate"] = c.estimate;
  j["saving"] = c.saving;
  j["ratio"] = json_float(c.ratio);
  j["hdr"] = c.hdr;
  j["modified"] = json_float(c.modified);
  // Null marks a file a run may compress.
  j["reason"] = c.reason ? json_text(*c.reason) : json(nullptr);
  return j;
}

json to_json(const CompressListing& l) {
  json j = json::object();
  j["candidates"] = json_list(l.candidates);
  j["roots"] = json_text_list(l.roots);
  j["engineReady"] = l.engine_ready;
  j["recovery"] = json_list(l.recovery);
  j["leftOut"] = json_text_list(l.left_out);
  return j;
}

json to_json(const CompressProgress& p) {
  json j = json::object();
  j["index"] = p.index;
  j["total"] = p.total;
  j["path"] = json_text(p.path);
  j["fraction"] = json_float(p.fraction);
  return j;
}

}  // namespace clarn
