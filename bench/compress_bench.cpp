// The measuring stick for compression, run by bench/compress-bench.sh:
//   clarn-compress-bench photo SOURCE DESTINATION LEVEL
//       re-encodes one photo; prints the milliseconds it took
//   clarn-compress-bench probe FOLDER
//       reads the header of every file in FOLDER; prints the count, the
//       milliseconds in all and the microseconds per photo
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compress/photo.h"

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "photo" && argc == 5) return photo(argv[2], argv[3], argv[4]);
  if (command == "probe" && argc == 3) return probe(argv[2]);
  std::fprintf(stderr, "usage: clarn-compress-bench photo SOURCE DESTINATION LEVEL | probe FOLDER\n");
  return 2;
}
