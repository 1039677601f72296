// The project build folders scanner over fixture projects: real git
// repositories with back-dated commits, build folders git ignores or not,
// nested projects, links, and archives beside their extracted folder.
#include "scan/projects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "test_support.h"

namespace clarn {
namespace {

using test::make_allocated_file;
using test::set_mtime;
using test::TempHome;
using test::write_file;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int64_t kDay = 86400;
const int64_t kNow = static_cast<int64_t>(std::time(nullptr));
// With a minimum of 8 MiB a build folder is reported from 4 MiB up.
constexpr uint64_t kMin = 8 * kMiB;

ScanContext project_context(const TempHome& home, std::vector<fs::path> roots) {
  ScanContext ctx;
  ctx.home = home.home();
  ctx.roots = std::move(roots);
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ctx.min_bytes = kMin;
  ctx.large_bytes = 500 * kMiB;
  ctx.days = 90;
  ctx.now = static_cast<double>(kNow);
  return ctx;
}

// Every entry of the tree, and the folder itself, last modified at `when`.
void age_tree(const fs::path& folder, int64_t when) {
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    set_mtime(it->path(), when);
  set_mtime(folder, when);
}

void git(const fs::path& repo, std::vector<std::string> args, int64_t when = kNow) {
  std::vector<std::string> argv{"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ProcessOptions opts;
  const std::string date = "@" + std::to_string(when) + " +0000";
  opts.env = {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}};
  const auto r = test::run_process(argv, opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// A repository with one commit of everything that is not ignored, dated
// `committed`, and its index written at `index_time`.
void make_repo(const fs::path& repo, const std::string& gitignore, int64_t committed, int64_t index_time) {
  write_file(repo / ".gitignore", gitignore);
  git(repo, {"init", "-q"});
  git(repo, {"config", "user.name", "Test"});
  git(repo, {"config", "user.email", "test@example.com"});
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "start"}, committed);
  set_mtime(repo / ".git/index", index_time);
}

const Finding* with_title(const std::vector<Finding>& findings, const std::string& title) {
  for (const Finding& f : findings)
    if (f.title.en == title) return &f;
  return nullptr;
}

std::vector<std::string> titles(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(f.title.en);
  return out;
}

TEST(Projects, OutsideGitTheNameAndActivityDecideRisk) {
  struct Case {
    const char* folder;
    bool touched_yesterday;
    Risk risk;
    const char* note_start;
    const char* note_part;
  };
  const Case cases[] = {
      {"node_modules", false, Risk::Safe, "Project untouched for a while. Rebuilt with: npm/yarn/pnpm install.", ""},
      {".dart_tool", false, Risk::Safe, "Project untouched for a while. Rebuilt with: flutter pub get.", ""},
      {"target", false, Risk::Review, "Project untouched for a while, but it isn't in a git repo",
       "can't confirm 'target' only holds build output. Look inside first. Rebuilt with: cargo build."},
      {"venv", false, Risk::Review, "Project untouched for a while, but", "Rebuilt with: python -m venv + pip install."},
      {"node_modules", true, Risk::Info, "Active project; delete only if you need the space now.",
       "Rebuilt with: npm/yarn/pnpm install."},
  };
  for (const Case& c : cases) {
    TempHome home;
    const fs::path root = home / "code";
    const fs::path app = root / "app";
    write_file(app / "package.json", "{}");
    write_file(app / "src/index.js", "");
    make_allocated_file(app / c.folder / "blob", 6 * kMiB);
    age_tree(app, kNow - 200 * kDay);
    if (c.touched_yesterday) set_mtime(app / "src/index.js", kNow - kDay);

    const auto findings = scan_projects(project_context(home, {root}));
    ASSERT_EQ(findings.size(), 1u) << c.folder;
    const Finding& f = findings[0];
    EXPECT_EQ(f.title.en, std::string("app/") + c.folder);
    EXPECT_EQ(f.title.vi, f.title.en);
    EXPECT_EQ(f.scanner, "projects");
    EXPECT_EQ(f.category, "projects");
    EXPECT_EQ(f.risk, c.risk) << c.folder;
    EXPECT_EQ(f.note.en.rfind(c.note_start, 0), 0u) << f.note.en;
    EXPECT_NE(f.note.en.find(c.note_part), std::string::npos) << f.note.en;
    EXPECT_EQ(f.size, 6 * kMiB + 4096);  // the file and the folder's own block
    EXPECT_EQ(f.path, (app / c.folder).string());
    EXPECT_EQ(f.action, CleanAction(TrashAction{{(app / c.folder).string()}}));
    EXPECT_EQ(f.last_used, static_cast<double>(c.touched_yesterday ? kNow - kDay : kNow - 200 * kDay));
  }
}

TEST(Projects, BuildFoldersBelowHalfTheMinimumAreLeftOut) {
  TempHome home;
  const fs::path root = home / "code";
  write_file(root / "big/package.json", "{}");
  make_allocated_file(root / "big/node_modules/blob", 5 * kMiB);
  write_file(root / "small/package.json", "{}");
  make_allocated_file(root / "small/node_modules/blob", 3 * kMiB);
  write_file(root / "empty/package.json", "{}");
  fs::create_directories(root / "empty/node_modules");
  EXPECT_EQ(titles(scan_projects(project_context(home, {root}))), std::vector<std::string>{"big/node_modules"});
}

TEST(Projects, InsideGitOnlyIgnoredFoldersAreReported) {
  TempHome home;
  const fs::path root = home / "code";
  const fs::path repo = root / "service";
  write_file(repo / "Cargo.toml", "");
  write_file(repo / "src/main.rs", "");
  for (const char* folder : {"build", "dist", "target", "node_modules"})
    make_allocated_file(repo / folder / "blob", 6 * kMiB);
  // dist and node_modules are not ignored: git does not vouch for them.
  make_repo(repo, "build/\n/target\n", kNow - 200 * kDay, kNow - 200 * kDay);
  age_tree(repo / "src", kNow - 200 * kDay);

  const auto findings = scan_projects(project_context(home, {root}));
  EXPECT_EQ(titles(findings), (std::vector<std::string>{"service/build", "service/target"}));
  for (const Finding& f : findings) {
    EXPECT_EQ(f.risk, Risk::Safe) << f.title.en;
    EXPECT_EQ(f.last_used, static_cast<double>(kNow - 200 * kDay)) << f.title.en;
  }
}

TEST(Projects, ARepositoryIsAsRecentAsItsLastCommitOrIndexWrite) {
  struct Case {
    const char* name;
    int64_t commit_days_ago, index_days_ago;
    int64_t used_days_ago;  // the later of the two
    Risk risk;              // info while the project is active (90 days)
  };
  const Case cases[] = {
      {"a recent commit makes an old-looking project active", 10, 200, 10, Risk::Info},
      {"the index write counts when newer than the commit", 300, 5, 5, Risk::Info},
      {"both old: the later one, and the build folder is stale", 250, 200, 200, Risk::Safe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path root = home / "code";
    const fs::path repo = root / "lib";
    write_file(repo / "package.json", "{}");
    make_allocated_file(repo / "node_modules/blob", 6 * kMiB);
    make_repo(repo, "node_modules/\n", kNow - c.commit_days_ago * kDay, kNow - c.index_days_ago * kDay);
    age_tree(repo / "node_modules", kNow - 300 * kDay);

    const auto findings = scan_projects(project_context(home, {root}));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].risk, c.risk);
    EXPECT_EQ(findings[0].last_used, static_cast<double>(kNow - c.used_days_ago * kDay));
  }
}

TEST(Projects, ProjectInsideALargerRepositoryAsksGitWithItsRelativePath) {
  TempHome home;
  const fs::path root = home / "code";
  const fs::path mono = root / "mono";
  write_file(mono / "packages/web/package.json", "{}");
  write_file(mono / "packages/api/package.json", "{}");
  make_allocated_file(mono / "packages/web/dist/blob", 6 * kMiB);
  make_allocated_file(mono / "packages/api/dist/blob", 6 * kMiB);
  make_repo(mono, "packages/web/dist/\n", kNow - 2 * kDay, kNow - 2 * kDay);
  age_tree(mono / "packages", kNow - 200 * kDay);

  const auto findings = scan_projects(project_context(home, {root}));
  ASSERT_EQ(titles(findings), std::vector<std::string>{"mono/packages/web/dist"});
  // The activity of a project below the repository's top comes from its
  // own files, not from the repository's last commit.
  EXPECT_EQ(findings[0].risk, Risk::Safe);
}

TEST(Projects, WithoutGitProjectsInRepositoriesYieldNothing) {
  TempHome home;
  const fs::path root = home / "code";
  write_file(root / "inrepo/package.json", "{}");
  make_allocated_file(root / "inrepo/node_modules/blob", 6 * kMiB);
  make_repo(root / "inrepo", "node_modules/\n", kNow - 200 * kDay, kNow - 200 * kDay);
  write_file(root / "plain/package.json", "{}");
  make_allocated_file(root / "plain/node_modules/blob", 6 * kMiB);

  test::TempDir empty_bin;
  test::ScopedEnv path("PATH", empty_bin.path().string());
  EXPECT_EQ(titles(scan_projects(project_context(home, {root}))), std::vector<std::string>{"plain/node_modules"});
}

// A project unpacked from anywhere carries its own repository settings,
// and those can name programs for git to run. Scanning runs none of them:
// a file-system monitor, a signature checker for a signed commit, and the
// ssh command of a partial clone's remote. The answers stay git's own.
TEST(Projects, ARepositorysConfiguredProgramsNeverRun) {
  TempHome home;
  test::TempDir marks;
  const fs::path root = home / "Desktop";

  // A signed commit 10 days old, an index written long ago: only git's own
  // answer to `log` can make the project active. The signer reads all git
  // gives it before it answers: one that ended first would fail git's
  // write, when a busy machine lets it finish before git has written.
  const fs::path signed_repo = root / "signed";
  write_file(signed_repo / "package.json", "{}");
  make_allocated_file(signed_repo / "node_modules/blob", 6 * kMiB);
  test::write_script(signed_repo / ".tools/verify",
                     "#!/bin/sh\n"
                     "case \"$*\" in\n"
                     "  *--verify*) touch '" + (marks / "verify").string() + "' ;;\n"
                     "  *) cat > /dev/null\n"
                     "     echo '[GNUPG:] SIG_CREATED ' >&2\n"
                     "     printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nAAAA\\n-----END PGP SIGNATURE-----\\n' ;;\n"
                     "esac\n");
  make_repo(signed_repo, "node_modules/\n", kNow - 20 * kDay, kNow - 200 * kDay);
  git(signed_repo, {"config", "gpg.program", "./.tools/verify"});
  git(signed_repo, {"commit", "-q", "-S", "--allow-empty", "-m", "signed"}, kNow - 10 * kDay);
  git(signed_repo, {"config", "log.showSignature", "true"});
  git(signed_repo, {"config", "core.fsmonitor", "touch '" + (marks / "fsmonitor").string() + "'; echo"});

  // A partial clone whose last commit is missing: git would fetch it from
  // the remote through the repository's own ssh command.
  const fs::path partial = root / "partial";
  write_file(partial / "package.json", "{}");
  make_allocated_file(partial / "node_modules/blob", 6 * kMiB);
  make_repo(partial, "node_modules/\n", kNow - 10 * kDay, kNow - 200 * kDay);
  const std::string head = test::run_process({"git", "-C", partial.string(), "rev-parse", "HEAD"}).out.substr(0, 40);
  fs::remove(partial / ".git/objects" / head.substr(0, 2) / head.substr(2));
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"core.repositoryformatversion", "1"},
           {"extensions.partialClone", "origin"},
           {"remote.origin.url", "ssh://example.invalid/project"},
           {"remote.origin.promisor", "true"},
           {"core.sshCommand", "touch '" + (marks / "ssh").string() + "'; false"}})
    git(partial, {"config", key, value});

  // The fixture is live: plain git runs every one of these programs.
  test::run_process({"git", "-C", signed_repo.string(), "check-ignore", "-q", "node_modules"});
  test::run_process({"git", "-C", signed_repo.string(), "log", "-1", "--format=%ct"});
  test::run_process({"git", "-C", partial.string(), "log", "-1", "--format=%ct"});
  for (const char* mark : {"fsmonitor", "verify", "ssh"}) {
    ASSERT_TRUE(fs::exists(marks / mark)) << mark << " did not run under plain git: the fixture is broken";
    fs::remove(marks / mark);
  }
  // Everything but the signed commit is old; git's runs above must not count.
  age_tree(signed_repo, kNow - 200 * kDay);
  age_tree(partial, kNow - 200 * kDay);

  const auto findings = scan_projects(project_context(home, {root}));
  for (const char* mark : {"fsmonitor", "verify", "ssh"}) EXPECT_FALSE(fs::exists(marks / mark)) << mark << " ran";
  ASSERT_EQ(titles(findings), (std::vector<std::string>{"partial/node_modules", "signed/node_modules"}));
  // Without its last commit the partial clone's activity comes from its files.
  EXPECT_EQ(findings[0].risk, Risk::Safe);
  EXPECT_EQ(findings[0].last_used, static_cast<double>(kNow - 200 * kDay));
  EXPECT_EQ(findings[1].risk, Risk::Info);
  EXPECT_EQ(findings[1].last_used, static_cast<double>(kNow - 10 * kDay));
}

TEST(Projects, ARepositoryOfTheHomeFolderDoesNotCount) {
  TempHome home;
  write_file(home / ".bashrc", "");
  make_repo(home.home(), "", kNow - 200 * kDay, kNow - 200 * kDay);
  const fs::path root = home / "code";
  write_file(root / "tool/pyproject.toml", "");
  make_allocated_file(root / "tool/build/blob", 6 * kMiB);
  age_tree(root / "tool", kNow - 200 * kDay);

  const auto findings = scan_projects(project_context(home, {root}));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].title.en, "tool/build");
  EXPECT_EQ(findings[0].risk, Risk::Review);  // outside any repository, and "build" may hold more
  EXPECT_EQ(find_git_root(root / "tool", home.home()), std::nullopt);
}

TEST(Projects, MobileAppFoldersAndANestedProjectAreHandledOnce) {
  TempHome home;
  const fs::path root = home / "code";
  const fs::path app = root / "mobile";
  write_file(app / "package.json", "{}");
  write_file(app / "android/app/build.gradle", "");
  for (const char* folder : {"ios/Pods", "android/.gradle", "android/app/build", "android/app/.cxx"})
    make_allocated_file(app / folder / "blob", 6 * kMiB);
  age_tree(app, kNow - 200 * kDay);

  const auto findings = scan_projects(project_context(home, {root}));
  EXPECT_EQ(titles(findings), (std::vector<std::string>{"mobile/ios/Pods", "mobile/android/.gradle",
                                                        "mobile/android/app/build", "mobile/android/app/.cxx"}));
}

TEST(Projects, SearchDepthSkippedFoldersAndLinks) {
  TempHome home;
  const fs::path root = home / "code";
  write_file(root / "package.json", "{}");                     // the root itself
  write_file(root / "a/b/c/d/go.mod", "");                     // four levels below
  write_file(root / "a/b/c/d/e/go.mod", "");                   // five levels below
  write_file(root / "Library/x/package.json", "{}");           // never entered
  write_file(root / ".hidden/x/package.json", "{}");           // never entered
  write_file(root / "node_modules/x/package.json", "{}");      // never entered
  write_file(root / "a/.git", "gitdir: elsewhere");            // a file marker counts
  test::TempDir outside;
  write_file(outside / "linked/package.json", "{}");
  fs::create_symlink(outside / "linked", root / "linked");    // links are not entered

  const auto found = find_projects(root, 4, project_context(home, {root}));
  EXPECT_EQ(found, (std::vector<fs::path>{root, root / "a", root / "a/b/c/d"}));
}

TEST(Projects, RootThatIsAProjectGivesBareTitles) {
  TempHome home;
  const fs::path root = home / "code";
  write_file(root / "package.json", "{}");
  make_allocated_file(root / "node_modules/blob", 6 * kMiB);
  EXPECT_EQ(titles(scan_projects(project_context(home, {root}))), std::vector<std::string>{"node_modules"});
}

TEST(Projects, AProjectUnderTwoRootsBelongsToTheFirst) {
  TempHome home;
  const fs::path outer = home / "code";
  const fs::path inner = outer / "inner";
  write_file(inner / "app/package.json", "{}");
  make_allocated_file(inner / "app/node_modules/blob", 6 * kMiB);
  EXPECT_EQ(titles(scan_projects(project_context(home, {inner, outer}))),
            std::vector<std::string>{"app/node_modules"});
  EXPECT_EQ(titles(scan_projects(project_context(home, {outer, inner}))),
            std::vector<std::string>{"inner/app/node_modules"});
}

TEST(Projects, ALinkNamedLikeABuildFolderIsNotReported) {
  TempHome home;
  const fs::path root = home / "code";
  test::TempDir outside;
  make_allocated_file(outside / "modules/blob", 6 * kMiB);
  write_file(root / "app/package.json", "{}");
  fs::create_symlink(outside / "modules", root / "app/node_modules");
  EXPECT_TRUE(scan_projects(project_context(home, {root})).empty());
}

TEST(Projects, CancelledBeforeTheCandidatesFindsNothing) {
  TempHome home;
  const fs::path root = home / "code";
  write_file(root / "app/package.json", "{}");
  make_allocated_file(root / "app/node_modules/blob", 6 * kMiB);
  ScanContext ctx = project_context(home, {root});
  ctx.cancel->store(true);
  EXPECT_TRUE(scan_projects(ctx).empty());
}

TEST(Projects, ArchivesBesideTheirExtractedFolder) {
  TempHome home;
  const fs::path root = home / "code";
  test::TempDir outside;
  struct Entry {
    const char* archive;
    const char* folder;  // made as a real folder when set
    uint64_t bytes;
    bool reported;
  };
  const Entry entries[] = {
      {"Dataset.ZIP", "Dataset", 12 * kMiB, true},
      {"photos.tar.gz", "photos", 12 * kMiB, true},
      {"report.final.zip", "report", 12 * kMiB, true},
      {"exactly.tgz", "exactly", 10 * kMiB, true},
      {"small.7z", "small", 9 * kMiB, false},
      {"alone.zip", nullptr, 12 * kMiB, false},
      {".hidden.zip", "", 12 * kMiB, false},
      {"notes.txt", "notes", 12 * kMiB, false},
  };
  for (const Entry& e : entries) {
    make_allocated_file(root / e.archive, e.bytes);
    set_mtime(root / e.archive, kNow - 3 * kDay);
    if (e.folder && *e.folder) fs::create_directories(root / e.folder);
  }
  // Deeper archives are not looked at.
  make_allocated_file(root / "deep/deep.zip", 12 * kMiB);
  fs::create_directories(root / "deep/deep");
  // A link named like the base name is no extracted folder.
  make_allocated_file(root / "linked.zip", 12 * kMiB);
  fs::create_directories(outside / "linked");
  fs::create_symlink(outside / "linked", root / "linked");
  // Only a regular file is an archive: folders named like archives are the
  // user's own data, and so is what a link named like one points to.
  make_allocated_file(root / "album.tar.gz/inside.jpg", 12 * kMiB);
  fs::create_directories(root / "album");
  make_allocated_file(root / "summary.final.zip/inside.pdf", 12 * kMiB);
  fs::create_directories(root / "summary");
  make_allocated_file(outside / "real.zip", 12 * kMiB);
  fs::create_symlink(outside / "real.zip", root / "pointer.zip");
  fs::create_directories(root / "pointer");

  const auto findings = scan_projects(project_context(home, {root}));
  std::vector<std::string> expected;
  for (const Entry& e : entries)
    if (e.reported) expected.push_back(std::string("Archive next to its folder: ") + e.archive);
  std::sort(expected.begin(), expected.end());  // the root is listed in name order
  EXPECT_EQ(titles(findings), expected);

  const Finding* f = with_title(findings, "Archive next to its folder: report.final.zip");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->title.vi, "File nén cạnh thư mục đã giải nén: report.final.zip");
  EXPECT_EQ(f->note.en, "An extracted folder 'report' already exists beside it.");
  EXPECT_EQ(f->note.vi, "Bên cạnh đã có thư mục 'report' được giải nén.");
  EXPECT_EQ(f->risk, Risk::Review);
  EXPECT_EQ(f->size, 12 * kMiB);
  EXPECT_EQ(f->last_used, static_cast<double>(kNow - 3 * kDay));
  EXPECT_EQ(f->action, CleanAction(TrashAction{{(root / "report.final.zip").string()}}));
}

TEST(Projects, NewestModifiedTimeWalk) {
  TempHome home;
  const fs::path p = home / "p";
  write_file(p / "a/b/c/d/level5.txt", "");
  write_file(p / "a/b/c/d/e/level6.txt", "");
  write_file(p / "node_modules/fresh.js", "");
  write_file(p / ".cache/fresh", "");
  age_tree(p, kNow - 300 * kDay);
  set_mtime(p / "a/b/c/d/e/level6.txt", kNow - kDay);
  set_mtime(p / "node_modules/fresh.js", kNow - kDay);
  set_mtime(p / ".cache/fresh", kNow - kDay);
  const auto skip = [](std::string_view n) { return skip_build_or_hidden(n); };
  // Level six and the insides of skipped folders are never looked at.
  EXPECT_EQ(newest_modified_secs(p, 5, 20000, false, skip, 0), static_cast<double>(kNow - 300 * kDay));
  set_mtime(p / "a/b/c/d/level5.txt", kNow - 2 * kDay);
  EXPECT_EQ(newest_modified_secs(p, 5, 20000, false, skip, 0), static_cast<double>(kNow - 2 * kDay));
  // The entry limit stops the walk before the fresh file five levels down.
  EXPECT_EQ(newest_modified_secs(p, 5, 4, false, skip, 0), static_cast<double>(kNow - 300 * kDay));
  // An early stop returns the first time past the threshold.
  EXPECT_EQ(newest_modified_secs(p, 5, 20000, true, skip, static_cast<double>(kNow - 3 * kDay)),
            static_cast<double>(kNow - 2 * kDay));
  EXPECT_EQ(newest_modified_secs(home / "missing", 5, 20000, false, skip, 0), std::nullopt);
}

TEST(Projects, NamesAndNotes) {
  EXPECT_EQ(build_folder_kinds().size(), 17u);
  for (const char* name : {"node_modules", "Pods", ".gradle", "DerivedData", ".cxx", "venv"})
    EXPECT_TRUE(is_build_folder_name(name)) << name;
  for (const char* name : {"Node_modules", "builds", "", "pods"}) EXPECT_FALSE(is_build_folder_name(name)) << name;
  EXPECT_TRUE(skip_build_or_hidden(".idea"));
  EXPECT_TRUE(skip_build_or_hidden("target"));
  EXPECT_FALSE(skip_build_or_hidden(""));
  EXPECT_FALSE(skip_build_or_hidden("src"));

  const auto [risk, note] = project_note(true, false, "dist", "next build");
  EXPECT_EQ(risk, Risk::Review);
  EXPECT_EQ(note.en,
            "Project untouched for a while, but it isn't in a git repo, so Clarn can't confirm 'dist' only holds "
            "build output. Look inside first. Rebuilt with: next build.");
  EXPECT_EQ(note.vi,
            "Dự án đã lâu không đụng tới, nhưng không nằm trong git repo nên Clarn không thể chắc 'dist' chỉ chứa "
            "kết quả build. Hãy xem bên trong trước. Tạo lại bằng: next build.");
  EXPECT_EQ(project_note(true, true, "dist", "next build").first, Risk::Safe);
  EXPECT_EQ(project_note(false, true, "node_modules", "x").second.vi,
            "Dự án đang hoạt động; chỉ xoá nếu cần chỗ ngay. Tạo lại bằng: x.");
}

}  // namespace
}  // namespace clarn
