// The measuring stick for compression, run by bench/compress-bench.sh:
//   clarn-compress-bench photo SOURCE DESTINATION LEVEL
//       re-encodes one photo; prints the milliseconds it took
//   clarn-compress-bench probe FOLDER
//       reads the header of every file in FOLDER; prints the count, the
//       milliseconds in all and the microseconds per photo
//   clarn-compress-bench list HOME LEVEL PROBES
//       lists the candidates of HOME's media folders with PROBES probes at
//       a time; prints the files, the candidates, the time and the rate
//   clarn-compress-bench args SOURCE OUTPUT LEVEL
//       prints the encoder's arguments for SOURCE, one a line
//   clarn-compress-bench run SOURCE LEVEL
//       compresses one video as compress_run does (its Trash is HOME's)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compress/candidates.h"
#include "compress/engine.h"
#include "compress/photo.h"
#include "compress/run.h"
#include "compress/video_encode.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::atomic<bool> never{false};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int photo(const char* source, const char* destination, const char* level_text) {
  const auto level = clarn::parse_level(level_text);
  if (!level) return 2;
  const auto start = Clock::now();
  const auto outcome = clarn::compress_photo(source, destination, *level);
  const double ms = ms_since(start);
  if (outcome.kind != clarn::EncodeOutcome::Kind::Done) {
    std::fprintf(stderr, "not done: %s\n", outcome.reason.c_str());
    return 1;
  }
  std::printf("%.1f ms %ux%u\n", ms, outcome.size->first, outcome.size->second);
  return 0;
}

int probe(const char* folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  const auto start = Clock::now();
  size_t read = 0;
  for (const auto& f : files) read += std::holds_alternative<clarn::PhotoInfo>(clarn::read_image_info(f)) ? 1 : 0;
  const double ms = ms_since(start);
  std::printf("%zu of %zu read in %.1f ms, %.1f us a photo\n", read, files.size(), ms, ms * 1000 / files.size());
  return read == files.size() ? 0 : 1;
}

int list(const char* home, const char* level_text, const char* probes_text) {
  const auto level = clarn::parse_level(level_text);
  const auto engine = clarn::find_compress_engine();
  if (!level || !engine) return 2;
  const auto roots = clarn::compress_roots(home);
  const auto files = clarn::walk_media_files(roots, never);
  const auto start = Clock::now();
  const auto found = clarn::list_compress_candidates(*engine, roots, *level, never, home,
                                                     static_cast<unsigned>(std::stoul(probes_text)));
  const double ms = ms_since(start);
  std::printf("%zu files, %zu candidates in %.1f ms, %.0f probes a second\n", files.size(), found.size(), ms,
              double(files.size()) * 1000 / ms);
  return 0;
}

int args(const char* source, const char* output, const char* level_text) {
  const auto level = clarn::parse_level(level_text);
  const auto engine = clarn::find_compress_engine();
  if (!level || !engine) return 2;
  auto probed = clarn::probe_video(*engine, source);
  auto* info = std::get_if<clarn::VideoInfo>(&probed);
  if (!info) return 1;
  // As a run does: HDR10's mastering data goes to the encoder.
  if (info->color_transfer == "smpte2084" && clarn::read_hdr10_metadata(*engine, source, *info)) return 1;
  for (const auto& a : clarn::ffmpeg_args(source, output, *level, *info, std::filesystem::file_size(source)))
    std::printf("%s\n", a.c_str());
  return 0;
}

int run(const char* source, const char* level_text) {
  const auto level = clarn::parse_level(level_text);
  const auto engine = clarn::find_compress_engine();
  if (!level || !engine) return 2;
  const auto start = Clock::now();
  const auto results =
      clarn::compress_files(*engine, {{source, clarn::MediaKind::Video, source}}, *level, [](const auto&) {}, never);
  const double ms = ms_since(start);
  std::printf("%s in %.1f ms: %s\n", std::string(clarn::compress_status_name(results[0].status)).c_str(), ms,
              results[0].reason.value_or("").c_str());
  return results[0].status == clarn::CompressStatus::Done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "photo" && argc == 5) return photo(argv[2], argv[3], argv[4]);
  if (command == "probe" && argc == 3) return probe(argv[2]);
  if (command == "list" && argc == 5) return list(argv[2], argv[3], argv[4]);
  if (command == "args" && argc == 5) return args(argv[2], argv[3], argv[4]);
  if (command == "run" && argc == 4) return run(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: clarn-compress-bench photo SOURCE DESTINATION LEVEL | probe FOLDER | list HOME LEVEL PROBES |"
               " args SOURCE OUTPUT LEVEL | run SOURCE LEVEL\n");
  return 2;
}
