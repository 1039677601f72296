// Runs one piece of the compression engine in a process of its own and
// prints what it gave as JSON: for the tests that need the program's own
// folder (tools beside the executable) or another user (permissions).
//   clarn-compress-probe engine
//   clarn-compress-probe photo SOURCE DESTINATION LEVEL
//   clarn-compress-probe one PATH KIND LEVEL [no-exchange]
//                              [die-before STEP | die-after exchange|trash|info-made | die-at N]
//       (compress_one, home from HOME; "no-exchange" stands for a file
//       system that can neither exchange two names nor make a file without
//       a name; with STEP "exchange", "final-name" (a file given a name
//       that is not hidden) or "trash" the program kills itself just before
//       that step of the replacement, with "die-after" just after the
//       exchange, after the source went to the Trash or after the Trash's
//       information file was made (before its text is written or its file
//       recorded), and with "die-at N"
//       just before its Nth file call: a call through the compression's
//       system calls (the Trash's among them) or the work journal's rename)
//   clarn-compress-probe list LEVEL   (a listing's file work: the recorded
//       leftovers cleared, the media folders walked and probed)
//   clarn-compress-probe journal-hold
//       (takes the lock of the user's work journal, prints "held" and
//       stops itself, keeping the lock until it is killed)
//   clarn-compress-probe journal-add COUNT TAG GO
//       (makes the file GO-TAG, and once the file GO exists adds COUNT
//       records to the user's work journal one change at a time, each
//       named TAG-n)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  } else if (command == "one" && argc >= 5 && parse_level(argv[4])) {
    const auto engine = find_compress_engine().value_or(CompressEngine{"ffmpeg", "ffprobe"});
    const std::atomic<bool> cancel{false};
    const MediaKind kind = std::string(argv[3]) == "photo" ? MediaKind::Photo : MediaKind::Video;
    CompressSys sys = system_compress_sys();
    std::vector<std::string> rest(argv + 5, argv + argc);
    if (!rest.empty() && rest.front() == "no-exchange") {
      rest.erase(rest.begin());
      auto real_open = sys.openat;
      sys.openat = [real_open](int d, const char* p, int f, mode_t m) {
        if ((f & O_TMPFILE) == O_TMPFILE) {
          errno = EOPNOTSUPP;
          return -1;
        }
        return real_open(d, p, f, m);
      };
      auto real_rename = sys.renameat2;
      sys.renameat2 = [real_rename](int od, const char* op, int nd, const char* np, unsigned flags) {
        if (flags & RENAME_EXCHANGE) {
          errno = EINVAL;
          return -1;
        }
        return real_rename(od, op, nd, np, flags);
      };
    }
    const std::string when = rest.size() == 2 ? rest[0] : "";
    const std::string step = rest.size() == 2 ? rest[1] : "";
    if (!rest.empty() && rest.size() != 2) {
      std::fprintf(stderr, "one: unknown arguments\n");
      return 2;
    }
    if (when == "die-at") {
      // Every file call counts, in whichever member it is made.
      const int at = std::atoi(step.c_str());
      auto calls = std::make_shared<int>(0);
      const auto tick = [calls, at] {
        if (++*calls == at) ::raise(SIGKILL);
      };
      const auto counted = [&tick](auto& call) {
        call = [real = call, tick](auto... args) {
          tick();
          return real(args...);
        };
      };
      counted(sys.openat);
      counted(sys.renameat2);
      counted(sys.linkat);
      counted(sys.unlinkat);
      counted(sys.fstatat);
      counted(sys.fsync);
      counted(sys.statx);
      counted(sys.trash.openat);
      counted(sys.trash.renameat2);
      counted(sys.trash.unlinkat);
      counted(sys.trash.mkdirat);
      counted(sys.trash.fstatat);
      counted(sys.trash.mount_points);
      sys.journal_rename = [tick](int od, const char* op, int nd, const char* np) {
        tick();
        return ::renameat(od, op, nd, np);
      };
    } else if (when == "die-after" && step == "exchange") {
      auto real = sys.renameat2;
      sys.renameat2 = [real](int od, const char* op, int nd, const char* np, unsigned flags) {
        const int rc = real(od, op, nd, np, flags);
        if (rc == 0 && (flags & RENAME_EXCHANGE)) ::raise(SIGKILL);
        return rc;
      };
    } else if (when == "die-before" && step == "exchange") {
      auto real = sys.renameat2;
      sys.renameat2 = [real](int od, const char* op, int nd, const char* np, unsigned flags) {
        if (flags & RENAME_EXCHANGE) ::raise(SIGKILL);
        return real(od, op, nd, np, flags);
      };
    } else if (when == "die-before" && step == "final-name") {
      auto real_rename = sys.renameat2;
      sys.renameat2 = [real_rename](int od, const char* op, int nd, const char* np, unsigned flags) {
        if (np[0] != '.' && (flags & RENAME_EXCHANGE) == 0) ::raise(SIGKILL);
        return real_rename(od, op, nd, np, flags);
      };
      auto real_link = sys.linkat;
      sys.linkat = [real_link](int od, const char* op, int nd, const char* np, int flags) {
        if (np[0] != '.') ::raise(SIGKILL);
        return real_link(od, op, nd, np, flags);
      };
    } else if (when == "die-before" && step == "trash") {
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
    } else if (when == "die-after" && step == "trash") {
      auto real = sys.trash.renameat2;
      sys.trash.renameat2 = [real](int od, const char* op, int nd, const char* np, unsigned flags) {
        const int rc = real(od, op, nd, np, flags);
        if (rc == 0) ::raise(SIGKILL);
        return rc;
      };
    } else if (when == "die-after" && step == "info-made") {
      auto real = sys.trash.openat;
      sys.trash.openat = [real](int d, const char* p, int f, mode_t m) {
        const int fd = real(d, p, f, m);
        if (fd >= 0 && (f & O_CREAT) && std::string_view(p).ends_with(".trashinfo")) ::raise(SIGKILL);
        return fd;
      };
    } else if (!when.empty()) {
      std::fprintf(stderr, "one: unknown step %s %s\n", when.c_str(), step.c_str());
      return 2;
    }
    out = to_json(compress_one(engine, protected_folders_from_home(), argv[2], kind, *parse_level(argv[4]),
                               [](double) {}, cancel, sys));
  } else if (command == "list" && argc == 3 && parse_level(argv[2])) {
    const auto engine = find_compress_engine().value_or(CompressEngine{"ffmpeg", "ffprobe"});
    const std::atomic<bool> cancel{false};
    const auto notes = recover_work_files();
    const std::filesystem::path home = home_dir().value_or("/");
    out = json::array();
    for (const auto& c : list_compress_candidates(engine, compress_roots(home), *parse_level(argv[2]), cancel, home))
      out.push_back(c.path);
    for (const auto& note : notes) std::fprintf(stderr, "%s\n", work_note_text(note).c_str());
  } else if (command == "journal-hold" && argc == 2) {
    // Another copy of the program that took the lock and was stopped (or
    // froze) before it let go of it.
    const auto folder = WorkJournal::of_user().file().parent_path();
    std::filesystem::create_directories(folder);
    const int lock = ::open((folder / "work-files.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
      std::perror("journal-hold");
      return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    ::raise(SIGSTOP);
    return 0;
  } else if (command == "journal-add" && argc == 5) {
    const int count = std::atoi(argv[2]);
    const std::string tag = argv[3];
    // Writers start together, so that their changes interleave.
    const std::string ready = std::string(argv[4]) + "-" + tag;
    if (std::FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);
    while (::access(argv[4], F_OK) != 0) ::usleep(1000);
    const WorkJournal journal = WorkJournal::of_user();
    for (int n = 1; n <= count; ++n) {
      const WorkRecord record{WorkKind::Temporary, "/nowhere", 1, 1, tag + "-" + std::to_string(n), 1,
                              static_cast<ino_t>(n), "", 0, 0};
      if (const auto changed = journal.change_then({record}, {}); !changed.ok()) {
        std::fprintf(stderr, "%s\n", changed.journal.c_str());
        return 1;
      }
    }
    out = count;
  } else {
    std::fprintf(stderr,
                 "usage: clarn-compress-probe engine | photo SOURCE DESTINATION LEVEL | one PATH KIND LEVEL "
                 "[no-exchange] [die-before exchange|final-name|trash | die-after exchange|trash|info-made | die-at N] | "
                 "list LEVEL | journal-hold | journal-add COUNT TAG GO\n");
    return 2;
  }
  std::printf("%s\n", dump_compact(out).c_str());
  return 0;
}
