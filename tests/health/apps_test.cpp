// From processes to apps: friendly names, labels, the system rule, the
// grouping and the two top lists.
#include "health/apps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace clarn {
namespace {

using Args = std::vector<std::string>;

// Table-driven check of friendly_process_name: each row gives the reported process name, the full
// argument vector and the expected result, where std::nullopt means no friendly name and an empty
// string means a name was found but is empty. As the rows show, a script's name can depend on its
// folder: "/home/u/proj/index.js" gives "proj" and "/srv/api/server.ts" gives "api", while
// "/home/u/proj/dist/index.js" gives "index.js" and "/srv/api/src/main.js" gives "main.js".
TEST(FriendlyNameTest, Table) {
  // The name field is passed apart from argv, so the "Node" and "python3.11" rows show that
  // matching runs on this exact name and not on the program in argv.
  struct Case {
    const char* name;
    Args argv;  // program first
    // Kept as an optional so that rows like "/srv/proj/.." (empty name) and "-e" inline code (no
    // name) stay distinguishable.
    std::optional<std::string> friendly;
  } cases[] = {
      // java: tool markers, in table order whatever the argument order.
      {"java", {"java", "-cp", "x", "org.gradle.launcher.daemon.bootstrap.GradleDaemon", "8.5"}, "Gradle daemon"},
      {"java", {"java", "org.gradle.wrapper.GradleWrapperMain", "build"}, "Gradle"},
      {"java", {"java", "-cp", "sonarlint.jar", "x.GradleDaemon"}, "Gradle daemon"},
      {"java", {"java", "org.jetbrains.kotlin.daemon.KotlinCompileDaemon"}, "Kotlin daemon"},
      {"java", {"java", "-Dx=org.jetbrains.kotlin.daemon"}, "Kotlin daemon"},
      {"java", {"java", "com.android.tools.r8.D8"}, "Android tools"},
      {"java", {"java", "org.elasticsearch.bootstrap.Elasticsearch"}, "Elasticsearch"},
      {"java", {"java", "-jar", "/x/sonarlint-ls.jar"}, "SonarLint"},
      {"java", {"java", "-jar", "/x/Sonarlint.jar"}, "Sonarlint"},  // markers are case-sensitive: the jar names it
      // java: -jar, then the main class.
      {"java", {"java", "-jar", "/opt/tools/app-1.2.jar.jar"}, "app-1.2"},
      {"java", {"java", "-jar"}, std::nullopt},
      {"java", {"java", "-Xmx2g", "-cp", "lib/a.jar:lib/b.jar", "org.example.MainKt"}, "MainKt"},
      {"java", {"java", "-p", "mods", "--add-opens", "a/b=c", "@argfile", "-Dq=1", "Main"}, "Main"},
      {"java", {"java", "--module-path", "m", "--class-path", "c", "--add-exports", "e", "-classpath", "d", "a.b.C"},
       "C"},
      {"java", {"java", "-cp", "x", "", "Main"}, ""},  // an empty argument counts
      {"java", {"java", "com.example."}, ""},
      {"java", {"java", "-cp"}, std::nullopt},
      {"java", {"java", "-Xmx1g"}, std::nullopt},
      {"java", {"java"}, std::nullopt},
      {"java", {}, std::nullopt},
      // node and the other runtimes: the script or the module.
      {"node", {"node", "/home/u/proj/index.js"}, "proj"},
      {"node", {"node", "/home/u/proj/dist/index.js"}, "index.js"},
      {"node", {"node", "index.js"}, "index.js"},
      {"node", {"node", "./index.js"}, "index.js"},
      {"node", {"node", "../index.js"}, "index.js"},
      {"node", {"node", "./scripts/build.mjs"}, "build"},
      {"node", {"node", "app.test.ts"}, "app.test"},
      {"node", {"node", "/srv/api/server.ts"}, "api"},
      {"node", {"node", "/srv/api/src/main.js"}, "main.js"},
      {"node", {"node", "/srv/x/lib/cli.cjs"}, "cli.cjs"},
      {"node", {"node", "/srv/x/bin/app.js"}, "app.js"},
      {"node", {"node", "tool.js.js"}, "tool"},
      {"node", {"node", "tool.ts.js"}, "tool"},  // ".js" first, then ".ts"
      {"node", {"node", "tool.js.ts"}, "tool.js"},
      {"node", {"node", ".js"}, ".js"},         // an empty stem gives the base
      {"node", {"node", "/srv/proj/"}, "proj"},
      {"node", {"node", "/srv/proj/."}, "proj"},
      {"node", {"node", "/srv/proj/.."}, ""},   // no ordinary last name
      {"node", {"node", "/"}, ""},
      {"node", {"node", ""}, ""},
      // A module loaded first is no script: the script follows it.
      {"node", {"node", "--inspect", "-r", "ts-node/register"}, std::nullopt},
      {"node", {"node", "--inspect", "-r", "ts-node/register", "/srv/api/server.ts"}, "api"},
      {"deno", {"deno", "--allow-net"}, std::nullopt},
      {"bun", {"bun"}, std::nullopt},
      {"python3", {"python3", "-m", "pip", "install"}, "pip"},
      {"python3", {"python3", "-m"}, std::nullopt},
      {"python3", {"python3", "-u", "worker.py"}, "worker.py"},
      {"python", {"python", "/srv/app/main.py"}, "main.py"},
      {"ruby", {"ruby", "/u/bin/rails"}, "rails"},
      {"php", {"php", "artisan"}, "artisan"},
      {"dotnet", {"dotnet", "/x/Api.dll"}, "Api.dll"},
      // Inline code names nothing: the row is the runtime's own. Options
      // that take a value never give the script's name, whether the value
      // follows or is joined to them.
      {"node", {"node", "-e", "for(;;){}"}, std::nullopt},
      {"node", {"node", "-e", "for(;;){}", "x.js"}, std::nullopt},  // what follows the code is its argument
      {"node", {"node", "--eval", "for(;;){}", "extra.js"}, std::nullopt},
      {"node", {"node", "--eval=for(;;){}"}, std::nullopt},
      {"node", {"node", "-p", "process.pid"}, std::nullopt},
      {"node", {"node", "--print", "1", "x.js"}, std::nullopt},
      {"node", {"node", "-pe", "1"}, std::nullopt},
      {"node", {"node", "-e"}, std::nullopt},
      {"node", {"node", "--require", "dotenv/config", "--import", "tsx", "src/index.ts"}, "index.ts"},
      {"node", {"node", "--require=dotenv/config", "worker.mjs"}, "worker"},
      {"node", {"node", "-r", "a", "--loader", "b", "--experimental-loader", "c", "-C", "dev", "--conditions", "d",
                "--input-type", "module", "--title", "t", "--inspect-port", "9230", "--env-file", ".env", "job.js"},
       "job"},
      {"node", {"node", "--max-old-space-size=4096", "--inspect", "build.js"}, "build"},
      {"node", {"node", "--", "tool.js"}, "tool"},
      {"node", {"node", "-", "arg.js"}, std::nullopt},  // the program comes from standard input
      {"python3", {"python3", "-c", "while True: pass"}, std::nullopt},
      {"python3", {"python3", "-c", "import x", "serve.py"}, std::nullopt},
      {"python3", {"python3", "-cimport x", "serve.py"}, std::nullopt},
      {"python3", {"python3", "-uc", "print(1)", "serve.py"}, std::nullopt},
      {"python3", {"python3", "-m", "http.server", "8000"}, "http.server"},
      {"python3", {"python3", "-mhttp.server"}, "http.server"},
      {"python3", {"python3", "-Im", "venv", "env"}, "venv"},
      {"python3", {"python3", "-W", "ignore", "-X", "dev", "--check-hash-based-pycs", "never", "job.py"}, "job.py"},
      {"python3", {"python3", "-Wignore", "-Xdev", "job.py"}, "job.py"},
      {"python", {"python", "-", "x.py"}, std::nullopt},
      {"python", {"python", "--", "x.py"}, "x.py"},
      {"ruby", {"ruby", "-e", "loop{}"}, std::nullopt},
      {"ruby", {"ruby", "-ne", "puts $_", "log.txt"}, std::nullopt},
      {"ruby", {"ruby", "-r", "json", "-I", "lib", "-C", "/srv", "-E", "UTF-8", "bin/worker"}, "worker"},
      {"ruby", {"ruby", "-rjson", "-Ilib", "--disable", "gems", "script.rb"}, "script.rb"},
      {"ruby", {"ruby", "-x/tmp/e", "run.rb"}, "run.rb"},  // -x takes only a joined folder
      {"ruby", {"ruby", "-S", "rake"}, "rake"},
      {"php", {"php", "-r", "sleep(9);"}, std::nullopt},
      {"php", {"php", "-d", "memory_limit=-1", "artisan", "queue:work"}, "artisan"},
      {"php", {"php", "-dmemory_limit=-1", "-c", "/etc/php.ini", "artisan"}, "artisan"},
      {"php", {"php", "-S", "localhost:8000", "-t", "public"}, std::nullopt},
      {"php", {"php", "-f", "/srv/site/cron.php"}, "cron.php"},
      {"php", {"php", "-R", "echo $argn;", "-F", "x.php"}, std::nullopt},
      {"deno", {"deno", "run", "-A", "--config", "deno.json", "main.ts"}, "main.ts"},
      {"deno", {"deno", "run", "--allow-net=example.com", "/srv/bot/bot.ts"}, "bot"},
      {"deno", {"deno", "eval", "Deno.serve(() => new Response())"}, std::nullopt},
      {"deno", {"deno", "serve", "-c", "deno.json", "server.ts"}, "server.ts"},
      {"bun", {"bun", "-e", "setInterval(() => {}, 1e3)"}, std::nullopt},
      {"bun", {"bun", "--cwd", "/srv/app", "run", "dev"}, "dev"},
      {"bun", {"bun", "--preload", "./setup.ts", "worker.ts"}, "worker"},
      {"dotnet", {"dotnet", "exec", "--runtimeconfig", "Api.runtimeconfig.json", "--depsfile", "Api.deps.json",
                  "/srv/Api.dll"},
       "Api.dll"},
      {"dotnet", {"dotnet", "--roll-forward", "Major", "Tool.dll"}, "Tool.dll"},
      // Other names never get one; the names compare exactly.
      {"Node", {"Node", "index.js"}, std::nullopt},
      {"python3.11", {"python3.11", "x.py"}, std::nullopt},
      {"bash", {"bash", "run.sh"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace lists every argument in brackets, so an empty argument still shows as "[]" in a
    // failure message, e.g. "node [node] []".
    std::string trace = c.name;
    for (const auto& a : c.argv) trace += " [" + a + "]";
    SCOPED_TRACE(trace);
    // Both sides are std::optional, so a row expecting std::nullopt fails if an empty string comes
    // back, and the other way round.
    EXPECT_EQ(friendly_process_name(c.name, c.argv), c.friendly);
  }
}

// jar_display_name drops the ".jar" suffix more than once ("app-1.2.jar.jar" gives "app-1.2") and
// only in lower case, as the "a.JAR" row shows; a path without an ordinary last name gives an
// empty string.
TEST(FriendlyNameTest, JarNamesAndSystemPaths) {
  EXPECT_EQ(jar_display_name("/opt/tools/app-1.2.jar.jar"), "app-1.2");
  EXPECT_EQ(jar_display_name("x.jar"), "x");
  EXPECT_EQ(jar_display_name("dir/.."), "");
  EXPECT_EQ(jar_display_name(""), "");
  EXPECT_EQ(jar_display_name("a.JAR"), "a.JAR");

  // The user's own programs live in /usr/bin and /bin on Linux: only the
  // folders that hold nothing but the system's own programs count.
  struct Case {
    // Paths are taken as given: the relative "System/x" and the lower-case "/system/x" are not
    // system paths.
    const char* path;
    bool system;
  } cases[] = {
      {"/System/Library/x", true}, {"/Library/Apple/x", true}, {"/System/Applications/Mail", false},
      {"/usr/bin/node", false},    {"/bin/sh", false},         {"/sbin/init", false},
      {"/lib/systemd/x", false},   {"/lib64/ld.so", false},    {"/usr/libexec/gsd-power", false},
      {"/opt/app/bin/x", false},   {"/home/u/.nvm/node", false}, {"/system/x", false},
      {"System/x", false},         {"", false},
  };
  // Streaming the path into the failure message names the failing row, since the loop has no
  // trace.
  for (const auto& c : cases) EXPECT_EQ(is_system_path(c.path), c.system) << c.path;
}

// is_session_program is expected to decide on the exact name: "gsd-housekeeping" and
// "kwin_wayland" count while "gsd", "kwin", "xorg" and "my-pipewire" do not, so neither a bare
// prefix, a case-folded match nor a substring match is enough.
TEST(FriendlyNameTest, SessionPrograms) {
  struct Case {
    const char* name;
    bool session;
  } cases[] = {
      {"gnome-shell", true},       {"gnome-shell-calendar-server", true}, {"Xorg", true},
      {"Xwayland", true},          {"systemd", true},                     {"dbus-daemon", true},
      {"pipewire", true},          {"pipewire-pulse", true},              {"wireplumber", true},
      {"pulseaudio", true},        {"xdg-desktop-portal", true},          {"xdg-desktop-portal-gnome", true},
      {"gsd-housekeeping", true},  {"tracker-miner-fs-3", true},          {"kwin_wayland", true},
      {"plasmashell", true},       {"gnome-session-binary", true},        {"at-spi-bus-launcher", true},
      // The user's own programs, and near misses of the names above.
      {"yes", false},              {"python3", false},                    {"firefox-esr", false},
      {"gsd", false},              {"kwin", false},                       {"xorg", false},
      {"gnome-software", false},   {"tracker", false},                    {"my-pipewire", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_session_program(c.name), c.session) << c.name;
}

// mean_of_two and round_to_tenth run in float. Worked: 12.34 and 12.36 average to 12.35, which
// rounds to 12.4; 10.0 and 10.05 average to 10.025, which rounds to 10.0; 99.94 and 99.96 average
// to 99.95, which rounds to 100.0.
TEST(RoundingTest, TenthsInSinglePrecision) {
  struct Case {
    // a and b are the two readings; rounded is the expected tenth.
    float a, b, rounded;
  } cases[] = {
      {0.0f, 0.1f, 0.1f},      // 0.05 x 10 = 0.5 rounds away from zero
      {12.34f, 12.36f, 12.4f},
      {10.0f, 10.05f, 10.0f},
      {90.0f, 10.0f, 50.0f},
      {0.0f, 0.0f, 0.0f},
      {-0.25f, -0.25f, -0.3f},  // halves away from zero on both sides
      {99.94f, 99.96f, 100.0f},
  };
  for (const auto& c : cases) {
    // The message carries both inputs, because several rows share one expected value.
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    // Exact equality is intended: each expected value is written as the float literal the rounding
    // must return.
    EXPECT_EQ(round_to_tenth(mean_of_two(c.a, c.b)), c.rounded);
  }
  // Negative zero must keep its sign through the rounding.
  EXPECT_TRUE(std::signbit(round_to_tenth(-0.0f)));
  // 12.4f widened to double would print with many more digits, so getting "12.4" from the dump
  // shows that json_f32 keeps the short single-precision form.
  EXPECT_EQ(dump_compact(json_f32(round_to_tenth(mean_of_two(12.34f, 12.36f)))), "12.4");
}

// A sample of the user (uid 1000) or, with `same_user` false, of root.
ProcessSample sample(std::string name, std::optional<std::string> friendly, uint64_t memory, float a, float b,
                     bool same_user = true, std::optional<std::string> exe = "/opt/x", uint32_t pid = 4000) {
  // Builds a ProcessSample for the grouping tests; exe defaults to "/opt/x", which the system-path
  // table treats as an ordinary folder, so only rows that pass their own exe exercise the system
  // rule.
  ProcessSample s;
  s.pid = pid;
  // uid and same_user both follow the same_user flag: 1000 for the user, 0 for root.
  s.uid = same_user ? 1000u : 0u;
  s.name = std::move(name);
  s.friendly = std::move(friendly);
  s.exe = std::move(exe);
  s.memory = memory;
  // cpu_a and cpu_b are the two CPU readings that the groups average and compare.
  s.cpu_a = a;
  s.cpu_b = b;
  s.same_user = same_user;
  return s;
}

// process_label appends the runtime in parentheses whenever a friendly name is set, even an empty
// one (" (node)"), and maps some WebKit and Virtualization bundle names. By these rows a sample
// counts as system when it belongs to another user, its exe lies under "/System/", its name is a
// session program or "kthreadd", or its pid is 1, but not for "/usr/bin/yes" or the capitalised
// "Systemd".
TEST(AppGroupsTest, LabelsAndTheSystemRule) {
  struct Case {
    ProcessSample s;
    const char* label;
    bool system;
  } cases[] = {
      {sample("java", "Gradle daemon", 0, 0, 0), "Gradle daemon (java)", false},
      {sample("node", "", 0, 0, 0), " (node)", false},
      {sample("com.apple.WebKit.WebContent", std::nullopt, 0, 0, 0), "Web content (WebKit)", false},
      {sample("com.apple.Virtualization.VirtualMachine", std::nullopt, 0, 0, 0),
       "Virtual machine (macOS Virtualization)", false},
      {sample("", std::nullopt, 0, 0, 0), "", false},
      {sample("code", std::nullopt, 0, 0, 0, false), "code", true},             // another user
      {sample("code", std::nullopt, 0, 0, 0, true, "/usr/share/code/code"), "code", false},
      {sample("yes", std::nullopt, 0, 0, 0, true, "/usr/bin/yes"), "yes", false},
      {sample("code", std::nullopt, 0, 0, 0, true, std::nullopt), "code", false},
      {sample("code", std::nullopt, 0, 0, 0, true, "/System/Library/code"), "code", true},
      {sample("systemd", std::nullopt, 0, 0, 0, true, "/home/x"), "systemd", true},
      {sample("kthreadd", std::nullopt, 0, 0, 0, true, std::nullopt), "kthreadd", true},
      {sample("Systemd", std::nullopt, 0, 0, 0), "Systemd", false},
      {sample("gnome-shell", std::nullopt, 0, 0, 0, true, "/usr/bin/gnome-shell"), "gnome-shell", true},
      {sample("pipewire", std::nullopt, 0, 0, 0, false, "/usr/bin/pipewire"), "pipewire", true},
      {sample("sh", std::nullopt, 0, 0, 0, true, "/bin/sh", 1), "sh", true},  // process 1
  };
  // Labels repeat ("code" appears four times), so a failing row is found by label and position
  // together.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(process_label(c.s), c.label);
    // The label and the system flag are checked on the same sample, since the two rules read
    // different fields.
    EXPECT_EQ(is_system_sample(c.s), c.system);
  }
}

// sample_process turns a ProcessEntry into a ProcessSample, taking cpu_a from the first-reading
// map keyed by pid, cpu_b from the entry, and same_user from comparing the entry's uid with the
// current uid.
TEST(AppGroupsTest, SampleOfAnEntry) {
  // The name carries a byte that is not valid UTF-8.
  ProcessEntry entry{.pid = 7, .name = "node\xff", .args = {"node", "/p/proj/index.js"}, .exe = "/usr/bin/node",
                     .uid = 1000, .memory = 500, .cpu = 3.5f};
  // Pid 8 has no entry here; it shows that other pids in the map are ignored.
  const std::unordered_map<uint32_t, float> first = {{7, 1.5f}, {8, 9.0f}};
  const auto s = sample_process(entry, first, 1000u);
  // The invalid byte is replaced by the three-byte replacement sequence, so the name no longer
  // equals "node".
  EXPECT_EQ(s.name, "node\xEF\xBF\xBD");
  EXPECT_FALSE(s.friendly);  // the replaced name is no runtime's name
  EXPECT_EQ(s.cpu_a, 1.5f);
  EXPECT_EQ(s.cpu_b, 3.5f);
  EXPECT_EQ(s.pid, 7u);
  EXPECT_TRUE(s.same_user);

  entry.name = "node";
  // The invalid byte now sits in the script's folder name, which is what the friendly name is
  // taken from.
  entry.args = {"node", std::string("/p/pr\xffoj/index.js")};
  entry.pid = 9;  // not in the first read
  const auto t = sample_process(entry, first, 1000u);
  // The friendly name is derived after the replacement, giving the folder "proj" with the
  // replacement sequence in place of the bad byte.
  EXPECT_EQ(t.friendly, "pr\xEF\xBF\xBDoj");
  // With no first reading for pid 9, cpu_a falls back to zero.
  EXPECT_EQ(t.cpu_a, 0.0f);

  // An unknown current uid means no sample counts as the user's.
  EXPECT_FALSE(sample_process(entry, first, std::nullopt).same_user);
  // Current uid 0 differs from the entry's 1000, so the sample is not the user's.
  EXPECT_FALSE(sample_process(entry, first, 0u).same_user);
  entry.uid.reset();
  // An entry whose owner could not be read is never the user's, even with the current uid known.
  EXPECT_FALSE(sample_process(entry, first, 1000u).same_user);
}

// group_processes merges samples with the same label into one AppUsage, summing memory and process
// counts and the per-reading CPU sums.
TEST(AppGroupsTest, GroupsSumTheirProcesses) {
  const std::vector<ProcessSample> samples = {
      sample("node", "proj", 100, 40.0f, 50.0f, true, "/usr/bin/node"),
      sample("chrome", std::nullopt, 300, 1.0f, 1.0f, true, std::nullopt),
      sample("node", "proj", 200, 10.0f, 0.0f, true, "/other/node"),
      sample("bash", std::nullopt, 400, 0.0f, 0.0f),
      sample("chrome", std::nullopt, 0, 0.04f, 0.0f),
  };
  const auto apps = group_processes(samples);
  // Five samples give three apps: bash alone, the two chrome samples, and the two "proj (node)"
  // samples, whose differing exe paths do not split them.
  ASSERT_EQ(apps.size(), 3u);
  // Memory first, then names in byte order.
  EXPECT_EQ(apps[0].name, "bash");
  // chrome and "proj (node)" both total 300 bytes, so the name order decides: "chrome" sorts
  // before "proj (node)".
  EXPECT_EQ(apps[1].name, "chrome");
  EXPECT_EQ(apps[2].name, "proj (node)");
  const AppUsage& node = apps[2];
  // For the user's own app the key is the label itself.
  EXPECT_EQ(node.key, node.name);
  // 100 plus 200 from the two node samples.
  EXPECT_EQ(node.memory, 300u);
  // Processes counts samples: two node samples.
  EXPECT_EQ(node.processes, 2u);
  // First readings sum to 40 + 10 = 50 and second readings to 50 + 0 = 50.
  EXPECT_EQ(node.cpu, 50.0f);            // sums 50 and 50
  EXPECT_EQ(node.cpu_sustained, 50.0f);  // the smaller sum
  EXPECT_FALSE(node.system);
  EXPECT_FALSE(node.user);
  EXPECT_EQ(node.path, "/usr/bin/node");  // the first sample's path
  // Neither bundle_id nor quittable is set for any of these samples.
  EXPECT_FALSE(node.bundle_id);
  EXPECT_FALSE(node.quittable);
  // The first chrome sample has no exe, and the group keeps that absence although the second
  // sample has "/opt/x": the path is the first sample's, not the first present one.
  EXPECT_EQ(apps[1].path, std::nullopt);
  EXPECT_EQ(apps[1].cpu, 1.0f);  // sums 1.04 and 1.0: the mean 1.02 rounds to 1.0
  EXPECT_EQ(apps[1].cpu_sustained, 1.0f);
  // An empty sample list yields no apps.
  EXPECT_TRUE(group_processes({}).empty());
}

// One label run by several owners gives one app per owner, each summed
// from its own processes, under keys that no label can take: the user's
// app keeps the label (a label beginning with "@" gets a second one), any
// other owner's is "@", its user id and ":" before the label.
TEST(AppGroupsTest, AppsNeverSpanOwners) {
  // Both readings get the same cpu value, and uid is overwritten afterwards, so a sample can have
  // no uid at all while same_user stays as passed.
  auto of = [](std::string name, std::optional<uint32_t> uid, bool same_user, uint64_t memory, float cpu,
               std::string exe) {
    ProcessSample s = sample(std::move(name), std::nullopt, memory, cpu, cpu, same_user, std::move(exe));
    s.uid = uid;
    return s;
  };
  const std::vector<ProcessSample> samples = {
      of("yes", 0u, false, 7, 100.0f, "/usr/bin/yes"),          // root's, listed first
      of("yes", 1000u, true, 1, 100.0f, "/home/u/yes"),
      of("yes", 1000u, true, 2, 100.0f, "/usr/bin/yes"),
      of("yes", 1000u, true, 4, 100.0f, "/usr/bin/yes"),
      of("yes", 3999999999u, false, 16, 0.0f, "/x/yes"),        // a user the database does not name
      of("yes", std::nullopt, false, 32, 0.0f, "/y/yes"),       // an owner that could not be read
      of("yes", 0u, false, 64, 0.0f, "/usr/bin/yes"),
      of("@0:yes", 1000u, true, 128, 0.0f, "/u/a"),              // the user's, named like root's key
      of("@x", 1000u, true, 256, 0.0f, "/u/b"),
      of("@x", 5u, false, 512, 0.0f, "/u/c"),
      of("systemd", 1000u, true, 1024, 0.0f, "/usr/lib/systemd/systemd"),  // the user's, a system one
      of("systemd", 0u, false, 2048, 0.0f, "/usr/lib/systemd/systemd"),
  };
  // owner is the uid recorded for another owner's app (unset for the user's own); user is the name
  // expected once name_other_owners has run.
  struct Want {
    uint64_t memory;
    uint64_t processes;
    float cpu;
    bool system;
    std::optional<uint32_t> owner;
    std::optional<std::string> user;
    std::string name;
    std::string path;
  };
  // Worked: root's two "yes" samples total 7 + 64 = 71 bytes and 100 + 0 = 100 CPU; the user's
  // three total 1 + 2 + 4 = 7 bytes and 300 CPU, with the first user sample's path "/home/u/yes".
  // The user's label "@0:yes" becomes "@@0:yes", so it cannot collide with root's key, and an
  // unreadable owner gives "@?:yes".
  const std::map<std::string, Want> want = {
      {"yes", {7, 3, 300.0f, false, std::nullopt, std::nullopt, "yes", "/home/u/yes"}},
      {"@0:yes", {71, 2, 100.0f, true, 0, "root", "yes", "/usr/bin/yes"}},
      {"@3999999999:yes", {16, 1, 0.0f, true, 3999999999u, "3999999999", "yes", "/x/yes"}},
      {"@?:yes", {32, 1, 0.0f, true, std::nullopt, std::nullopt, "yes", "/y/yes"}},
      {"@@0:yes", {128, 1, 0.0f, false, std::nullopt, std::nullopt, "@0:yes", "/u/a"}},
      {"@@x", {256, 1, 0.0f, false, std::nullopt, std::nullopt, "@x", "/u/b"}},
      {"@5:@x", {512, 1, 0.0f, true, 5, std::nullopt, "@x", "/u/c"}},
      {"systemd", {1024, 1, 0.0f, true, std::nullopt, std::nullopt, "systemd", "/usr/lib/systemd/systemd"}},
      {"@0:systemd", {2048, 1, 0.0f, true, 0, "root", "systemd", "/usr/lib/systemd/systemd"}},
  };
  const auto apps = group_processes(samples);
  // Twelve samples fall into nine apps, one per label and owner.
  ASSERT_EQ(apps.size(), want.size());
  for (const auto& app : apps) {
    SCOPED_TRACE(app.key);
    // Together with the size check, this proves the keys are exactly the expected set.
    ASSERT_TRUE(want.count(app.key));
    const Want& w = want.at(app.key);
    EXPECT_EQ(app.name, w.name);
    EXPECT_EQ(app.memory, w.memory);
    EXPECT_EQ(app.processes, w.processes);
    EXPECT_EQ(app.cpu, w.cpu);
    EXPECT_EQ(app.system, w.system);
    EXPECT_EQ(app.owner, w.owner);
    // user stays empty after grouping; only name_other_owners fills it in.
    EXPECT_FALSE(app.user);  // named only once listed
    EXPECT_EQ(app.path, w.path);
  }

  // The listed apps of other users are named after their owner.
  TopApps top = pick_top_apps(apps, 6);
  // Names only the apps held in the top lists. The six largest by memory are 2048, 1024, 512, 256,
  // 128 and 71 bytes, so "@3999999999:yes" with 16 bytes is left out and its numeric name is never
  // checked.
  name_other_owners(top);
  ASSERT_EQ(top.top_memory.size(), 6u);
  for (const auto& app : top.top_memory) {
    SCOPED_TRACE(app.key);
    // Uid 5 is named by some user databases and not by others.
    if (app.key == "@5:@x") EXPECT_TRUE(app.user);
    else EXPECT_EQ(app.user, want.at(app.key).user);
  }
  // Only "yes" (300) and "@0:yes" (100) used any CPU, so the CPU list holds just these two, in
  // that order.
  ASSERT_EQ(top.top_cpu.size(), 2u);
  EXPECT_EQ(top.top_cpu[0].key, "yes");
  EXPECT_FALSE(top.top_cpu[0].user);
  // Root's app is named "root"; the user's own app is left unnamed.
  EXPECT_EQ(top.top_cpu[1].user, "root");
}

// The program's own processes: itself and the web and network processes its
// window started, however deep below it; not WebKit processes of another
// program, nor other programs it started.
TEST(AppGroupsTest, TheProgramsOwnProcessesFormOneApp) {
  // Every entry has uid 1000 and 10 bytes, with no arguments and no exe, so the counts below are
  // multiples of 10.
  auto entry = [](uint32_t pid, uint32_t ppid, std::string name) {
    return ProcessEntry{
        .pid = pid, .ppid = ppid, .name = std::move(name), .args = {}, .exe = std::nullopt, .uid = 1000, .memory = 10};
  };
  const std::vector<ProcessEntry> entries = {
      entry(1, 0, "systemd"),
      entry(100, 1, "clarn-desktop"),
      entry(101, 100, "WebKitWebProcess"),
      entry(102, 100, "WebKitNetworkProcess"),
      entry(103, 100, "gnome-system-monitor"),  // started for the user, left running
      entry(104, 103, "WebKitWebProcess"),      // below the program, through another one
      entry(200, 1, "epiphany"),
      entry(201, 200, "WebKitWebProcess"),      // another program's
      entry(300, 301, "WebKitWebProcess"),      // parents that loop
      entry(301, 300, "WebKitNetworkProcess"),
  };
  // Expected: 100 itself and the WebKit processes below it at any depth, including 104, which is
  // reached through 103 although 103 is left out. The 300/301 pair point at each other but are not
  // below 100, and the test expects the call to return on them.
  const auto own = own_process_ids(entries, 100);
  EXPECT_EQ(own, (std::unordered_set<uint32_t>{100, 101, 102, 104}));
  // A program pid missing from the list owns nothing.
  EXPECT_TRUE(own_process_ids(entries, 999).empty());

  std::vector<ProcessSample> samples;
  // An empty first-reading map gives every sample a zero cpu_a; uid 1000 makes them all the
  // user's.
  for (const auto& e : entries) samples.push_back(sample_process(e, {}, 1000u));
  // Marks the samples in own as part of the program's app, and must run before group_processes for
  // the regrouping to take effect.
  group_with_the_program(samples, own, 100);
  const auto apps = group_processes(samples);
  std::map<std::string, const AppUsage*> by_name;
  // Pointers into apps stay valid because apps is not changed after this.
  for (const auto& app : apps) by_name[app.name] = &app;
  ASSERT_TRUE(by_name.count("clarn-desktop"));
  // Four processes of 10 bytes each: 100, 101, 102 and 104.
  EXPECT_EQ(by_name["clarn-desktop"]->processes, 4u);
  EXPECT_EQ(by_name["clarn-desktop"]->memory, 40u);
  EXPECT_TRUE(by_name["clarn-desktop"]->own);
  EXPECT_FALSE(by_name["clarn-desktop"]->system);
  ASSERT_TRUE(by_name.count("WebKitWebProcess"));
  // 101 and 104 moved into the program's app, leaving 201 and 300.
  EXPECT_EQ(by_name["WebKitWebProcess"]->processes, 2u);
  EXPECT_FALSE(by_name["WebKitWebProcess"]->own);
  EXPECT_FALSE(by_name["gnome-system-monitor"]->own);
  EXPECT_FALSE(by_name["epiphany"]->own);
  // systemd is a system app by its name, though it belongs to the user.
  EXPECT_TRUE(by_name["systemd"]->system);

  // Without the program's own sample nothing is regrouped.
  std::vector<ProcessSample> others(samples.begin(), samples.begin() + 1);
  // own_app is cleared first so the check below can only see what the call sets.
  for (auto& s : others) s.own_app.reset();
  // Only the systemd sample (pid 1) remains; without the sample for pid 100 there is nothing to
  // group with, so nothing changes.
  group_with_the_program(others, own, 100);
  EXPECT_FALSE(others[0].own_app);
}

// pick_top_apps builds two lists capped at the given count: by memory, and by CPU among apps using
// any.
TEST(AppGroupsTest, TopLists) {
  auto app = [](std::string name, uint64_t memory, float cpu) {
    AppUsage a;
    a.key = a.name = std::move(name);
    a.memory = memory;
    a.cpu = cpu;
    return a;
  };
  // Three apps tie at 50 bytes and two tie at 5.0 CPU, to exercise the name tie-break in both
  // lists.
  const std::vector<AppUsage> apps = {app("b", 50, 0.0f),  app("a", 50, 0.1f), app("ab", 50, 5.0f),
                                      app("c", 10, 90.0f), app("d", 5, 5.0f),  app("e", 1, 0.09f)};
  const auto top = pick_top_apps(apps, 8);
  std::vector<std::string> names;
  for (const auto& a : top.top_memory) names.push_back(a.name);
  // Memory descending, then names in byte order: "a" before "ab" before "b" at 50 bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "c", "d", "e"}));
  names.clear();
  // Expected CPU order: c at 90, then "ab" and "d" tied at 5.0 in name order, then "a" at 0.1.
  for (const auto& a : top.top_cpu) names.push_back(a.name);
  // 0.0 and 0.09 are left out; 0.1 is in; equal use by name.
  EXPECT_EQ(names, (std::vector<std::string>{"c", "ab", "d", "a"}));

  // A cap of 2 trims both lists; the CPU list keeps c and "ab".
  const auto two = pick_top_apps(apps, 2);
  EXPECT_EQ(two.top_memory.size(), 2u);
  ASSERT_EQ(two.top_cpu.size(), 2u);
  EXPECT_EQ(two.top_cpu[1].name, "ab");
  // With no apps both lists are empty.
  const auto none = pick_top_apps({}, 8);
  EXPECT_TRUE(none.top_memory.empty());
  EXPECT_TRUE(none.top_cpu.empty());
}

}  // namespace
}  // namespace clarn
