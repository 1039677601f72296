#pragma once
// Carrying out a compression run: each chosen file re-encoded into a new
// file beside it, the new file checked and flushed, given its final name
// and the source's times, and the source moved to the Trash. The source is
// never deleted and never touched before a complete, checked, smaller new
// file exists.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compress/encode_outcome.h"
#include "compress/types.h"
#include "compress/video_probe.h"
#include "compress/work_files.h"
#include "disk/path_safety.h"
#include "model/records.h"

namespace clarn {

enum class CompressStatus { Done, NoGain, Skipped, Failed, NotStarted };

struct CompressResult {
  std::string path;
  CompressStatus status = CompressStatus::Failed;
  uint64_t before = 0;
  uint64_t after = 0;
  std::optional<std::string> new_path;
  std::optional<std::string> reason;
  bool operator==(const CompressResult&) const = default;
};

std::string_view compress_status_name(CompressStatus status);
json to_json(const CompressResult& r);

using CompressProgressCallback = std::function<void(const CompressProgress&)>;

// One result per job, in job order. A path given again later in the same
// run is not compressed twice: its later copies are skipped as "listed
// twice". A set `cancel` leaves every file not yet begun "notStarted".
// Each job's file is found by the bytes of its path as the listing found
// them (`file`), so a name that is not UTF-8 is compressed too; a job whose
// text names more than one listed file is skipped, neither file touched.
// What runs that never ended left behind is not cleared here: the caller
// runs the recovery first (`recover_work_files`). Once the work
// journal is found held by another copy of the program or unusable, each
// later file that needs it fails at once with the same reason, without
// being encoded; a file that needs none (given a new name, made without a
// name) goes on.
std::vector<CompressResult> compress_files(const CompressEngine& engine, const std::vector<ListedMedia>& jobs,
                                           Level level, const CompressProgressCallback& progress,
                                           const std::atomic<bool>& cancel,
                                           const CompressSys& sys = system_compress_sys());

// Compresses one file, replacing it when the new file is checked and at
// most 90% of its size. After the safety check the source's folder is
// opened once, without following a link, and every step works inside it:
// the source is read and probed through its open descriptor, the encoder
// writes a file made there (without a name where the file system allows),
// and the new file is flushed. A new name beside the source is given
// first, never over anything; then the source goes to the Trash from its
// own name and what went is seen, through the Trash's entry, to be the
// very file that was probed. Under the source's own name, the new file
// changes places with the source in one step (the source then under a
// hidden name of ours for the moment it takes to be seen to be the file
// probed and moved to the Trash as its own name), or, where the file
// system cannot exchange two names, waits under a hidden name while the
// source goes to the Trash and then takes the name. A file saved under the
// source's name meanwhile stays ("skipped", "changed while compressing")
// and the new file goes. Every hidden name it gives a file there is
// recorded in the user's work journal before it appears (`WorkJournal`);
// a journal that cannot be used fails the file, before it is encoded where
// the file keeps its name or is made under a hidden name.
CompressResult compress_one(const CompressEngine& engine, const ProtectedFolders& folders,
                            const std::filesystem::path& path, MediaKind kind, Level level,
                            const std::function<void(double)>& on_fraction, const std::atomic<bool>& cancel,
                            const CompressSys& sys = system_compress_sys());

// The name the new file takes: the source's stem with `extension` beside
// it, the source's own path when that is the name, else the first free
// " (compressed)", " (compressed 2)", ... name.
std::filesystem::path compressed_output_name(const std::filesystem::path& source, std::string_view extension);

}  // namespace clarn
