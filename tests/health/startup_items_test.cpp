// Startup items: parsing desktop entries, and listing a real autostart
// folder in a temporary home, hostile entries included.
#include "health/startup_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;
using test::write_file;

// Each case pairs a text with what parse_autostart_entry must return: no label means no entry at
// all, and no program means an entry without an Exec line. The cases show that the first Name and
// the first Exec win, a localized Name[fr] is not Name, a trailing CR is dropped, and section
// headers are not checked. The Name key is case-sensitive, yet "hidden=TRUE" still disables the
// entry.
TEST(AutostartParseTest, Table) {
  struct Case {
    const char* text;
    // std::nullopt here means the text must yield no entry; any other value is the label the entry
    // must carry.
    std::optional<std::string> label;
    std::optional<std::string> program;
  } cases[] = {
      {"[Desktop Entry]\nName=Tool\nExec=tool --start\n", "Tool", "tool --start"},
      {"Name=Tool\nExec=tool\nhidden=TRUE\n", std::nullopt, std::nullopt},  // disabled, wherever it stands
      {"Hidden=true\nName=Tool\n", std::nullopt, std::nullopt},
      {"Name=Tool\n  x-gnome-autostart-ENABLED=False  \n", std::nullopt, std::nullopt},
      {"Name=Tool\nX-GNOME-Autostart-enabled=true\n", "Tool", std::nullopt},
      {"Name=Tool\nHidden=false\n", "Tool", std::nullopt},
      {"Exec=tool\n", std::nullopt, std::nullopt},  // no name
      {"Name=First\nName=Second\nExec=a\nExec=b\n", "First", "a"},
      {"Name[fr]=Outil\nName=Tool\n", "Tool", std::nullopt},
      {"  Name= spaced  \n", " spaced", std::nullopt},  // trimmed line, value not trimmed again
      {"Name=Tool\r\nExec=tool %U\r\n", "Tool", "tool %U"},
      {"name=Tool\n", std::nullopt, std::nullopt},  // keys are case-sensitive
      {"Name=\n", "", std::nullopt},
      {"[Other]\nName=From another section", "From another section", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"Name=Tool\nHidden = true\n", "Tool", std::nullopt},  // only the exact line disables
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto entry = parse_autostart_entry(c.text);
    // ASSERT rather than EXPECT, so that *c.label below is only read once both sides agree that an
    // entry exists.
    ASSERT_EQ(entry.has_value(), c.label.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->label, *c.label);
    EXPECT_EQ(entry->program, c.program);
  }
}

// Gathers the labels in listing order, so a whole listing can be compared with one vector.
std::vector<std::string> labels(const std::vector<StartupItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}

// Only names ending in lowercase ".desktop", with something before that ending, are read, so
// "App.DESKTOP", ".desktop" and "notes.desktop.bak" are skipped. c.desktop is hidden and
// nameless.desktop has no Name line. The other three sort byte by byte: "a.b.desktop" comes before
// "a.desktop" because 'b' sorts before 'd', which gives the order Dotted, Ay, Bee.
TEST(StartupItemsTest, ListsTheAutostartFolderInPathOrder) {
  TempHome home;
  const fs::path folder = home / ".config/autostart";
  write_file(folder / "b.desktop", "[Desktop Entry]\nName=Bee\nExec=bee\n");
  write_file(folder / "a.desktop", "[Desktop Entry]\nName=Ay\n");
  write_file(folder / "a.b.desktop", "Name=Dotted\n");
  write_file(folder / "c.desktop", "Name=Hidden\nHidden=true\n");
  write_file(folder / "notes.desktop.bak", "Name=Backup\n");
  write_file(folder / "App.DESKTOP", "Name=Upper\n");
  write_file(folder / ".desktop", "Name=Dotfile\n");
  write_file(folder / "nameless.desktop", "Exec=x\n");

  const auto items = list_startup_items(home.home());
  EXPECT_EQ(labels(items), (std::vector<std::string>{"Dotted", "Ay", "Bee"}));
  // The size is asserted before items[1] and items[2] are indexed.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].scope, "autostart");
  EXPECT_EQ(items[1].program, std::nullopt);
  // source is the full path of the file, given as a string.
  EXPECT_EQ(items[1].source, (folder / "a.desktop").string());
  EXPECT_EQ(items[2].program, "bee");
}

// What may stand in the autostart folder under a desktop entry's name: a
// link is followed to its final target, which must be a readable regular
// file of valid UTF-8 within the cap. Nothing may hang the listing or fill
// its memory, so the cases run in a child of this test under a memory
// limit and the child's time limit.
TEST(StartupItemsTest, LinkedAndHostileEntries) {
  // This test is skipped under AddressSanitizer, with the reason held in
  // test::kNoDataLimitUnderAsan.
  if (test::kAddressSanitizer) GTEST_SKIP() << test::kNoDataLimitUnderAsan;
  // The parent reruns this same test in a child under prlimit, with a data limit of 1073741824
  // bytes (2^30), and judges only the child's result. The child sees in_test_child() and runs the
  // cases.
  if (!test::in_test_child()) {
    const auto r = test::rerun_test_in_child({"prlimit", "--data=1073741824", "--"});
    // When the child fails, its exit code, its signal and both of its output streams are shown.
    EXPECT_TRUE(test::child_test_passed(r)) << "exit " << r.exit_code << ", signal " << r.signal << "\n" << r.out << r.err;
    return;
  }
  struct Case {
    const char* label;
    // Puts the entry `name` in the autostart folder; `elsewhere` is a
    // folder outside it.
    std::function<void(const fs::path& entry, const fs::path& elsewhere)> plant;
    // The labels this plant adds after "Good"; an empty list means the planted entry must be
    // skipped.
    std::vector<std::string> listed;
  } cases[] = {
      {"a link to a readable entry",
       [](const fs::path& entry, const fs::path& elsewhere) {
         // write_file returns the path it wrote, and that path becomes the link's target.
         fs::create_symlink(write_file(elsewhere / "tool.desktop", "[Desktop Entry]\nName=Linked\nExec=tool\n"), entry);
       },
       {"Linked"}},
      {"a chain of links",
       [](const fs::path& entry, const fs::path& elsewhere) {
         write_file(elsewhere / "tool.desktop", "Name=Chained\n");
         fs::create_symlink(elsewhere / "tool.desktop", elsewhere / "hop.desktop");
         // Two hops, planted.desktop to hop.desktop to tool.desktop, and the listing must reach
         // the last one.
         fs::create_symlink(elsewhere / "hop.desktop", entry);
       },
       {"Chained"}},
      {"a relative link", [](const fs::path& entry, const fs::path&) {
         // The target's name does not end in ".desktop"; only the name in the autostart folder
         // counts.
         write_file(entry.parent_path() / "real.txt", "Name=Relative\n");
         // The relative target is resolved against the folder that holds the link.
         fs::create_symlink("real.txt", entry);
       },
       {"Relative"}},
      {"a dangling link",
       [](const fs::path& entry, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "gone.desktop", entry); },
       {}},
      {"a link to a FIFO",
       [](const fs::path& entry, const fs::path& elsewhere) {
         ASSERT_EQ(mkfifo((elsewhere / "fifo").c_str(), 0600), 0);  // no writer: opening it must not wait
         fs::create_symlink(elsewhere / "fifo", entry);
       },
       {}},
      {"a link to /dev/zero", [](const fs::path& entry, const fs::path&) { fs::create_symlink("/dev/zero", entry); },
       {}},
      {"a link to a folder",
       [](const fs::path& entry, const fs::path& elsewhere) {
         fs::create_directories(elsewhere / "folder");
         fs::create_symlink(elsewhere / "folder", entry);
       },
       {}},
      {"a link to a huge file",
       [](const fs::path& entry, const fs::path& elsewhere) {
         // The file holds 1,048,586 bytes (the 10 bytes of the Name line plus 1 << 20 filler), so
         // even its valid Name line must not be listed.
         fs::create_symlink(write_file(elsewhere / "huge", "Name=Huge\n" + std::string(1 << 20, '#')), entry);
       },
       {}},
      {"a link to a file that is not UTF-8",
       [](const fs::path& entry, const fs::path& elsewhere) {
         // A lone 0xE9 byte before the newline is not valid UTF-8, so the whole entry is dropped,
         // well-formed key or not.
         fs::create_symlink(write_file(elsewhere / "latin1", "Name=Caf\xe9\n"), entry);
       },
       {}},
      {"a FIFO", [](const fs::path& entry, const fs::path&) { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); }, {}},
      {"a folder", [](const fs::path& entry, const fs::path&) { fs::create_directories(entry); }, {}},
      {"a file that is not UTF-8", [](const fs::path& entry, const fs::path&) { write_file(entry, "Name=Caf\xe9\n"); },
       {}},
      {"a file beyond the cap",
       [](const fs::path& entry, const fs::path&) { write_file(entry, "Name=Huge\n" + std::string(1 << 20, '#')); },
       {}},
  };
  // Each case gets a fresh home, so a plant cannot leak into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    const fs::path folder = home / ".config/autostart";
    fs::create_directories(folder);
    write_file(folder / "good.desktop", "Name=Good\n");
    // home.root() stands outside the autostart folder, so links placed there point out of it.
    c.plant(folder / "planted.desktop", home.root());
    std::vector<std::string> expected = {"Good"};  // "good.desktop" sorts before "planted.desktop"
    expected.insert(expected.end(), c.listed.begin(), c.listed.end());
    const auto items = list_startup_items(home.home());
    EXPECT_EQ(labels(items), expected);
    // A linked entry is named by its place in the autostart folder.
    if (!c.listed.empty()) {
      // The source is the link's path, not the path of its target.
      EXPECT_EQ(items.back().source, (folder / "planted.desktop").string());
    }
  }
}

// An absolute XDG_CONFIG_HOME is the folder whose autostart subfolder is listed. An unset, empty
// or relative value falls back to .config in the home.
TEST(StartupItemsTest, TheConfigurationFolder) {
  TempHome home;
  const fs::path other = home.root() / "elsewhere";
  write_file(home / ".config/autostart/home.desktop", "Name=InHome\n");
  write_file(other / "autostart/other.desktop", "Name=Elsewhere\n");
  fs::create_directories(home / "relative/autostart");
  write_file(home / "relative/autostart/rel.desktop", "Name=Relative\n");

  struct Case {
    std::optional<std::string> xdg;
    const char* label;
  } cases[] = {
      {other.string(), "Elsewhere"},
      {std::nullopt, "InHome"},
      {"", "InHome"},
      {"relative", "InHome"},  // a relative value is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    ScopedEnv env("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(labels(list_startup_items(home.home())), std::vector<std::string>{c.label});
  }
  // An absolute value naming a folder that does not exist gives an empty listing, with no fallback
  // to the home.
  ScopedEnv env("XDG_CONFIG_HOME", (home.root() / "missing").string());
  EXPECT_TRUE(list_startup_items(home.home()).empty());
}

}  // namespace
}  // namespace clarn
