// Runs one piece of the compression engine in a process of its own and
// prints what it gave as JSON: for the tests that need the program's own
// folder (tools beside the executable) or another user (permissions).
//   clarn-compress-probe engine
//   clarn-compress-probe photo SOURCE DESTINATION LEVEL
//   clarn-compress-probe one PATH KIND LEVEL   (compress_one, home from HOME)
#include <cstdio>
#include <string>

#include "compress/engine.h"
#include "compress/photo.h"
#include "compress/run.h"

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
  } else if (command == "one" && argc == 5 && parse_level(argv[4])) {
    const auto engine = find_compress_engine().value_or(CompressEngine{"ffmpeg", "ffprobe"});
    const std::atomic<bool> cancel{false};
    const MediaKind kind = std::string(argv[3]) == "photo" ? MediaKind::Photo : MediaKind::Video;
    out = to_json(compress_one(engine, protected_folders_from_home(), argv[2], kind, *parse_level(argv[4]),
                               [](double) {}, cancel));
  } else {
    std::fprintf(stderr, "usage: clarn-compress-probe engine | photo SOURCE DESTINATION LEVEL | one PATH KIND LEVEL\n");
    return 2;
  }
  std::printf("%s\n", dump_compact(out).c_str());
  return 0;
}
