// Runs one piece of the compression engine in a process of its own and
// prints what it gave as JSON: for the tests that need the program's own
// folder (tools beside the executable) or another user (permissions).
//   clarn-compress-probe engine
//   clarn-compress-probe photo SOURCE DESTINATION LEVEL
//   clarn-compress-probe one PATH KIND LEVEL [die-before STEP]
//       (compress_one, home from HOME; with STEP "exchange" or "trash" the
//       program kills itself just before that step of the replacement)
//   clarn-compress-probe list LEVEL   (a listing's file work: the recorded
//       leftovers cleared, the media folders walked and probed)
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "compress/engine.h"
#include "compress/photo.h"
#include "base/environment.h"
#include "compress/candidates.h"
#include "compress/run.h"
#include "compress/work_files.h"

namespace {

using namespace clarn;

json outcome_json(const EncodeOutcome& o) {
  static const char* const kinds[] = {"done", "skipped", "cancelled", "failed"};
  json j = json::object();
  j["kind"] = kinds[static_cast<int>(o.kind)];
  j["reason"] = o.reason;
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  json out;
  if (command == "engine" && argc == 2) {
    const auto engine = find_compress_engine();
    out = engine ? json{{"ffmpeg", engine->ffmpeg}, {"ffprobe", engine->ffprobe}} : json(nullptr);
  } else if (command == "photo" && argc == 5 && parse_level(argv[4])) {
    out = outcome_json(compress_photo(argv[2], argv[3], *parse_level(argv[4])));
  } else if (command == "one" && (argc == 5 || (argc == 7 && std::string(argv[5]) == "die-before")) &&
             parse_level(argv[4])) {
    const auto engine = find_compress_engine().value_or(CompressEngine{"ffmpeg", "ffprobe"});
    const std::atomic<bool> cancel{false};
    const MediaKind kind = std::string(argv[3]) == "photo" ? MediaKind::Photo : MediaKind::Video;
    CompressSys sys = system_compress_sys();
    const std::string step = argc == 7 ? argv[6] : "";
    if (step == "exchange") {
      auto real = sys.renameat2;
      sys.renameat2 = [real](int od, const char* op, int nd, const char* np, unsigned flags) {
        if (flags & RENAME_EXCHANGE) ::raise(SIGKILL);
        return real(od, op, nd, np, flags);
      };
    } else if (step == "trash") {
      // At the first call of the move to the Trash, before it has written
      // anything.
      sys.trash.openat = [](int, const char*, int, mode_t) { return ::raise(SIGKILL); };
      sys.trash.fstatat = [](int, const char*, struct stat*, int) { return ::raise(SIGKILL); };
      sys.trash.mkdirat = [](int, const char*, mode_t) { return ::raise(SIGKILL); };
      sys.trash.renameat2 = [](int, const char*, int, const char*, unsigned) { return ::raise(SIGKILL); };
      sys.trash.mount_points = []() -> std::vector<MountEntry> {
        ::raise(SIGKILL);
        return {};
      };
    }
    out = to_json(compress_one(engine, protected_folders_from_home(), argv[2], kind, *parse_level(argv[4]),
                               [](double) {}, cancel, sys));
  } else if (command == "list" && argc == 3 && parse_level(argv[2])) {
    const auto engine = find_compress_engine().value_or(CompressEngine{"ffmpeg", "ffprobe"});
    const std::atomic<bool> cancel{false};
    const auto problems = clear_work_leftovers(WorkJournal::of_user(), system_compress_sys());
    const std::filesystem::path home = home_dir().value_or("/");
    out = json::array();
    for (const auto& c : list_compress_candidates(engine, compress_roots(home), *parse_level(argv[2]), cancel, home))
      out.push_back(c.path);
    for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  } else {
    std::fprintf(stderr,
                 "usage: clarn-compress-probe engine | photo SOURCE DESTINATION LEVEL | one PATH KIND LEVEL "
                 "[die-before exchange|trash] | list LEVEL\n");
    return 2;
  }
  std::printf("%s\n", dump_compact(out).c_str());
  return 0;
}
