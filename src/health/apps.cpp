#include "health/apps.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "system/user_names.h"

namespace clarn {

namespace {

// The pieces of a path the way a path library names them: the root, "."
// only at the very start of a relative path, ".." and ordinary names.
// Empty pieces and "." elsewhere are dropped.
struct PathPiece {
  std::string_view text;
  bool ordinary = false;
};

std::vector<PathPiece> path_pieces(std::string_view path) {
  std::vector<PathPiece> pieces;
  bool first = true;
  const bool absolute = !path.empty() && path.front() == '/';
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (piece == ".") {
      if (first && !absolute) pieces.push_back({piece, false});
    } else if (piece == "..") {
      pieces.push_back({piece, false});
    } else if (!piece.empty()) {
      pieces.push_back({piece, true});
    }
    first = false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

// The last piece of a path when it is an ordinary name.
std::optional<std::string_view> last_name(const std::vector<PathPiece>& pieces) {
  if (pieces.empty() || !pieces.back().ordinary) return std::nullopt;
  return pieces.back().text;
}

// The name of the folder that holds the last piece, when ordinary.
std::optional<std::string_view> parent_name(const std::vector<PathPiece>& pieces) {
  if (pieces.size() < 2 || !pieces[pieces.size() - 2].ordinary) return std::nullopt;
  return pieces[pieces.size() - 2].text;
}

void strip_repeated_suffix(std::string_view& text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

bool is_one_of(std::string_view text, const std::vector<std::string_view>& names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

std::optional<std::string> java_friendly_name(const std::vector<std::string>& argv) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kMarkers = {{
      {"GradleDaemon", "Gradle daemon"},
      {"GradleWrapperMain", "Gradle"},
      {"KotlinCompileDaemon", "Kotlin daemon"},
      {"org.jetbrains.kotlin.daemon", "Kotlin daemon"},
      {"com.android.tools", "Android tools"},
      {"org.elasticsearch", "Elasticsearch"},
      {"sonarlint", "SonarLint"},
  }};
  const auto args_begin = argv.begin() + (argv.empty() ? 0 : 1);
  for (const auto& [marker, friendly] : kMarkers) {
    const bool found =
        std::any_of(args_begin, argv.end(), [&](const std::string& a) { return a.find(marker) != std::string::npos; });
    if (found) return std::string(friendly);
  }

  const auto jar = std::find(args_begin, argv.end(), "-jar");
  if (jar != argv.end()) {
    if (jar + 1 == argv.end()) return std::nullopt;
    return jar_display_name(*(jar + 1));
  }

  // The main class: options that take a value are skipped with it.
  for (auto it = args_begin; it != argv.end(); ++it) {
    const std::string& arg = *it;
    if (is_one_of(arg, {"-p", "-cp", "-classpath", "--add-opens", "--class-path", "--module-path", "--add-exports"})) {
      if (++it == argv.end()) break;
      continue;
    }
    if (arg.starts_with('-') || arg.starts_with('@')) continue;
    const auto dot = arg.rfind('.');
    return dot == std::string::npos ? arg : arg.substr(dot + 1);
  }
  return std::nullopt;
}

// The friendly name of a script: its file name without the script endings,
// or, for a generic entry file such as index.js, the project folder's name.
std::string script_friendly_name(std::string_view script) {
  const auto pieces = path_pieces(script);
  const std::string_view base = last_name(pieces).value_or("");
  std::string_view stem = base;
  for (std::string_view ending : {".js", ".mjs", ".cjs", ".ts"}) strip_repeated_suffix(stem, ending);
  if (stem.empty()) return std::string(base);
  if (is_one_of(stem, {"cli", "app", "main", "index", "server"})) {
    const auto folder = parent_name(pieces);
    if (!folder || is_one_of(*folder, {"dist", "bin", "src", "lib"})) return std::string(base);
    return std::string(*folder);
  }
  return std::string(stem);
}

// What an option of a runtime's command line does with its value.
enum class OptionValue {
  Code,    // the value is code to run: the process runs no file of its own
  Module,  // the value names the module that runs
  Script,  // the value is the script
  Other,   // the value is something else (a module to load first, a setting)
  Rest,    // only a value joined to it, never the next argument
};

struct RuntimeOption {
  std::string_view name;  // "-c" or "--eval"
  OptionValue value;
};

// How a runtime's command line names what it runs: its options that take a
// value, and the commands before the script ("deno run main.ts") or instead
// of one ("deno eval CODE"). Options not listed take no value.
struct RuntimeGrammar {
  std::vector<std::string_view> names;
  std::vector<RuntimeOption> options;
  std::vector<std::string_view> script_commands = {};
  std::vector<std::string_view> code_commands = {};
};

using enum OptionValue;

const RuntimeGrammar kRuntimes[] = {
    {{"python", "python3"},
     {{"-c", Code}, {"-m", Module}, {"-W", Other}, {"-X", Other}, {"--check-hash-based-pycs", Other}}},
    {{"node"},
     {{"-e", Code}, {"--eval", Code}, {"-p", Code}, {"--print", Code}, {"-r", Other}, {"--require", Other},
      {"--import", Other}, {"--loader", Other}, {"--experimental-loader", Other}, {"-C", Other},
      {"--conditions", Other}, {"--input-type", Other}, {"--title", Other}, {"--inspect-port", Other},
      {"--env-file", Other}, {"--redirect-warnings", Other}, {"--report-dir", Other}, {"--diagnostic-dir", Other},
      {"--icu-data-dir", Other}, {"--openssl-config", Other}, {"--unhandled-rejections", Other},
      {"--watch-path", Other}}},
    {{"ruby"},
     {{"-e", Code}, {"-r", Other}, {"-I", Other}, {"-C", Other}, {"-E", Other}, {"--encoding", Other},
      {"--external-encoding", Other}, {"--internal-encoding", Other}, {"--enable", Other}, {"--disable", Other},
      {"-x", Rest}, {"-i", Rest}, {"-0", Rest}, {"-F", Rest}, {"-W", Rest}, {"-K", Rest}, {"-T", Rest}}},
    {{"php"},
     {{"-r", Code}, {"--run", Code}, {"-R", Code}, {"--process-code", Code}, {"-f", Script}, {"--file", Script},
      {"-F", Script}, {"--process-file", Script}, {"-B", Other}, {"--process-begin", Other}, {"-E", Other},
      {"--process-end", Other}, {"-c", Other}, {"--php-ini", Other}, {"-d", Other}, {"--define", Other},
      {"-z", Other}, {"--zend-extension", Other}, {"-S", Other}, {"--server", Other}, {"-t", Other},
      {"--docroot", Other}}},
    {{"deno"},
     {{"-c", Other}, {"--config", Other}, {"--import-map", Other}, {"--lock", Other}, {"--cert", Other},
      {"--location", Other}, {"--seed", Other}, {"-L", Other}, {"--log-level", Other}, {"--ext", Other}},
     {"run", "serve"},
     {"eval"}},
    {{"bun"},
     {{"-e", Code}, {"--eval", Code}, {"-p", Code}, {"--print", Code}, {"-r", Other}, {"--preload", Other},
      {"--require", Other}, {"--import", Other}, {"--cwd", Other}, {"-c", Other}, {"--config", Other},
      {"--env-file", Other}, {"--tsconfig-override", Other}, {"-d", Other}, {"--define", Other}, {"-l", Other},
      {"--loader", Other}, {"--port", Other}, {"--conditions", Other}},
     {"run"}},
    {{"dotnet"},
     {{"--runtimeconfig", Other}, {"--depsfile", Other}, {"--additionalprobingpath", Other},
      {"--additional-deps", Other}, {"--fx-version", Other}, {"--roll-forward", Other}},
     {"exec"}},
};

const RuntimeGrammar* runtime_grammar(std::string_view name) {
  for (const auto& runtime : kRuntimes)
    if (is_one_of(name, runtime.names)) return &runtime;
  return nullptr;
}

std::optional<OptionValue> option_value(const RuntimeGrammar& runtime, std::string_view name) {
  for (const auto& option : runtime.options)
    if (option.name == name) return option.value;
  return std::nullopt;
}

// One option read off the command line: what its value is, and the value
// (joined to it, or the next argument, which it then takes).
struct ReadOption {
  OptionValue kind;
  std::optional<std::string_view> value;
};

std::optional<ReadOption> read_option(const RuntimeGrammar& runtime, const std::vector<std::string>& argv,
                                      std::size_t& i) {
  const std::string_view arg = argv[i];
  const auto next = [&]() -> std::optional<std::string_view> {
    if (i + 1 == argv.size()) return std::nullopt;
    return std::string_view(argv[++i]);
  };
  if (arg.starts_with("--")) {
    const auto equals = arg.find('=');
    const auto kind = option_value(runtime, arg.substr(0, equals));
    if (!kind || *kind == Rest) return std::nullopt;
    if (equals != std::string_view::npos) return ReadOption{*kind, arg.substr(equals + 1)};
    return ReadOption{*kind, next()};
  }
  // One-letter options may share an argument ("-uc CODE"); the first that
  // takes a value takes the rest of the argument, or else the next one.
  for (std::size_t at = 1; at < arg.size(); ++at) {
    const auto kind = option_value(runtime, std::string{'-', arg[at]});
    if (!kind) continue;
    if (*kind == Rest) return std::nullopt;
    if (at + 1 < arg.size()) return ReadOption{*kind, arg.substr(at + 1)};
    return ReadOption{*kind, next()};
  }
  return std::nullopt;
}

std::optional<std::string> runtime_friendly_name(const RuntimeGrammar& runtime, const std::vector<std::string>& argv) {
  bool command_seen = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // "--" ends the options: the script follows.
    if (arg == "--") return i + 1 < argv.size() ? std::optional(script_friendly_name(argv[i + 1])) : std::nullopt;
    // "-" is the program read from standard input.
    if (arg == "-") return std::nullopt;
    if (!arg.starts_with('-')) {
      if (!command_seen && is_one_of(arg, runtime.script_commands)) {
        command_seen = true;
        continue;
      }
      if (!command_seen && is_one_of(arg, runtime.code_commands)) return std::nullopt;
      return script_friendly_name(arg);
    }
    const auto option = read_option(runtime, argv, i);
    if (!option || option->kind == Other) continue;
    // Inline code names nothing: the row is the runtime's own.
    if (option->kind == Code || !option->value) return std::nullopt;
    if (option->kind == Module) return std::string(*option->value);
    return script_friendly_name(*option->value);
  }
  return std::nullopt;
}

// The key of the app a sample belongs to (see group_processes).
std::string group_key(const ProcessSample& sample, const std::string& label) {
  if (sample.same_user) return label.starts_with('@') ? "@" + label : label;
  return "@" + (sample.uid ? std::to_string(*sample.uid) : std::string("?")) + ":" + label;
}

bool by_memory_then_name(const AppUsage& a, const AppUsage& b) {
  if (a.memory != b.memory) return a.memory > b.memory;
  return a.name < b.name;
}

}  // namespace

float round_to_tenth(float value) {
  const float scaled = value * 10.0f;
  return std::round(scaled) / 10.0f;
}

float mean_of_two(float a, float b) { return (a + b) * 0.5f; }

ProcessSample sample_process(const ProcessEntry& entry, const std::unordered_map<uint32_t, float>& first_interval,
                             std::optional<uint32_t> own_uid) {
  std::vector<std::string> args;
  args.reserve(entry.args.size());
  for (const auto& arg : entry.args) args.push_back(lossy_utf8(arg));
  ProcessSample sample;
  sample.name = lossy_utf8(entry.name);
  sample.exe = entry.exe;
  sample.friendly = friendly_process_name(sample.name, args);
  sample.memory = entry.memory;
  const auto first = first_interval.find(entry.pid);
  sample.cpu_a = first == first_interval.end() ? 0.0f : first->second;
  sample.cpu_b = entry.cpu;
  sample.pid = entry.pid;
  sample.uid = entry.uid;
  sample.same_user = own_uid && entry.uid && *own_uid == *entry.uid;
  return sample;
}

std::optional<std::string> friendly_process_name(std::string_view name, const std::vector<std::string>& argv) {
  if (name == "java") return java_friendly_name(argv);
  if (const RuntimeGrammar* runtime = runtime_grammar(name)) return runtime_friendly_name(*runtime, argv);
  return std::nullopt;
}

std::string jar_display_name(std::string_view path) {
  std::string_view name = last_name(path_pieces(path)).value_or("");
  strip_repeated_suffix(name, ".jar");
  return std::string(name);
}

bool is_system_path(std::string_view path) {
  const std::string text = lossy_utf8(path);
  if (text.starts_with("/System/Applications/")) return false;
  return starts_with_any(text, {"/System/", "/Library/Apple/"});
}

bool is_session_program(std::string_view name) {
  // A trailing "*" matches any name that begins with the rest.
  static constexpr std::string_view kSessionPrograms[] = {
      // Display servers.
      "Xorg", "Xwayland", "Xvfb",
      // Compositors and shells.
      "gnome-shell*", "mutter*", "kwin_*", "plasmashell", "xfwm4", "xfce4-panel", "xfdesktop", "cinnamon",
      "marco", "sway", "weston", "Hyprland",
      // Session and service managers, the message bus and what the session
      // starts on it.
      "systemd", "(sd-pam)", "gnome-session*", "ksmserver", "startplasma-*", "xfce4-session", "mate-session",
      "cinnamon-session*", "lxsession", "dbus-daemon", "dbus-broker*", "at-spi*", "gvfsd*", "gvfs-*",
      "gnome-keyring-daemon", "kded*", "kglobalaccel*", "evolution-*", "goa-*",
      // Sound.
      "pipewire*", "wireplumber", "pulseaudio",
      // Portals.
      "xdg-desktop-portal*", "xdg-document-portal", "xdg-permission-store",
      // Settings daemons and input methods.
      "gsd-*", "xfsettingsd", "ibus-*",
      // Indexers.
      "tracker-miner-*", "tracker-extract*", "localsearch*", "baloo_file*",
  };
  return std::any_of(std::begin(kSessionPrograms), std::end(kSessionPrograms), [&](std::string_view entry) {
    if (entry.ends_with('*')) return name.starts_with(entry.substr(0, entry.size() - 1));
    return name == entry;
  });
}

std::string process_label(const ProcessSample& sample) {
  if (sample.own_app) return *sample.own_app;
  if (sample.friendly) return *sample.friendly + " (" + sample.name + ")";
  if (sample.name == "com.apple.WebKit.WebContent") return "Web content (WebKit)";
  if (sample.name == "com.apple.Virtualization.VirtualMachine") return "Virtual machine (macOS Virtualization)";
  return sample.name;
}

bool is_system_sample(const ProcessSample& sample) {
  if (!sample.same_user || sample.pid == 1) return true;
  if (sample.exe && is_system_path(*sample.exe)) return true;
  return is_one_of(sample.name,
                   {"Idle", "System", "launchd", "systemd", "Registry", "kthreadd", "kernel_task", "WindowServer"}) ||
         is_session_program(sample.name);
}

std::unordered_set<uint32_t> own_process_ids(const std::vector<ProcessEntry>& entries, uint32_t own_pid) {
  std::unordered_map<uint32_t, uint32_t> parent_of;
  for (const auto& entry : entries) parent_of.emplace(entry.pid, entry.ppid);
  // Whether `pid` descends from the program. The walk is bounded, since the
  // parents come from reads made one after the other and may form a loop
  // when process ids are reused meanwhile.
  const auto descends_from_program = [&](uint32_t pid) {
    for (int depth = 0; depth < 64; ++depth) {
      const auto parent = parent_of.find(pid);
      if (parent == parent_of.end() || parent->second == 0) return false;
      if (parent->second == own_pid) return true;
      pid = parent->second;
    }
    return false;
  };
  std::unordered_set<uint32_t> own;
  for (const auto& entry : entries) {
    if (entry.pid == own_pid || (entry.name.starts_with("WebKit") && descends_from_program(entry.pid)))
      own.insert(entry.pid);
  }
  return own;
}

void group_with_the_program(std::vector<ProcessSample>& samples, const std::unordered_set<uint32_t>& own,
                            uint32_t own_pid) {
  const auto program =
      std::find_if(samples.begin(), samples.end(), [&](const ProcessSample& s) { return s.pid == own_pid; });
  if (program == samples.end()) return;
  const std::string label = process_label(*program);
  for (auto& sample : samples) {
    if (own.contains(sample.pid)) sample.own_app = label;
  }
}

std::vector<AppUsage> group_processes(const std::vector<ProcessSample>& samples) {
  struct Group {
    std::string key;
    std::string label;
    std::optional<std::string> exe;
    std::optional<uint32_t> owner;
    uint64_t memory = 0;
    float sum_a = 0;
    float sum_b = 0;
    uint64_t count = 0;
    bool system = false;
    bool own = false;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> by_key;
  for (const auto& sample : samples) {
    std::string label = process_label(sample);
    // Most processes are the user's, keyed by their label: looked up
    // without a copy of it.
    const bool plain = sample.same_user && !label.starts_with('@');
    auto [it, created] = plain ? by_key.try_emplace(label, groups.size())
                               : by_key.try_emplace(group_key(sample, label), groups.size());
    if (created)
      groups.push_back(Group{it->first, std::move(label), sample.exe, sample.same_user ? std::nullopt : sample.uid});
    Group& group = groups[it->second];
    group.memory += sample.memory;
    group.sum_a += sample.cpu_a;
    group.sum_b += sample.cpu_b;
    group.count += 1;
    group.system = group.system || is_system_sample(sample);
    group.own = group.own || sample.own_app.has_value();
  }

  std::vector<AppUsage> apps;
  apps.reserve(groups.size());
  for (auto& group : groups) {
    AppUsage app;
    app.key = std::move(group.key);
    app.name = std::move(group.label);
    app.path = group.exe ? std::optional(lossy_utf8(*group.exe)) : std::nullopt;
    app.memory = group.memory;
    app.cpu = round_to_tenth(mean_of_two(group.sum_a, group.sum_b));
    app.cpu_sustained = round_to_tenth(std::min(group.sum_a, group.sum_b));
    app.processes = group.count;
    app.system = group.system;
    app.own = group.own;
    app.owner = group.owner;
    apps.push_back(std::move(app));
  }
  std::stable_sort(apps.begin(), apps.end(), by_memory_then_name);
  return apps;
}

TopApps pick_top_apps(const std::vector<AppUsage>& apps, std::size_t count) {
  TopApps top;
  top.top_memory = apps;
  std::stable_sort(top.top_memory.begin(), top.top_memory.end(), by_memory_then_name);
  if (top.top_memory.size() > count) top.top_memory.resize(count);

  for (const auto& app : apps) {
    if (app.cpu >= 0.1f) top.top_cpu.push_back(app);
  }
  std::stable_sort(top.top_cpu.begin(), top.top_cpu.end(), [](const AppUsage& a, const AppUsage& b) {
    if (a.cpu != b.cpu) return a.cpu > b.cpu;
    return a.name < b.name;
  });
  if (top.top_cpu.size() > count) top.top_cpu.resize(count);
  return top;
}

void name_other_owners(TopApps& top) {
  UserNameCache users;
  for (auto* list : {&top.top_memory, &top.top_cpu}) {
    for (auto& app : *list) {
      if (app.owner) app.user = lookup_user_name(std::to_string(*app.owner), users);
    }
  }
}

}  // namespace clarn
