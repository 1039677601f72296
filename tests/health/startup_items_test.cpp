// Startup items: parsing desktop entries, and listing a real autostart
// folder in a temporary home, hostile entries included.
#include "health/startup_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;
using test::write_file;

TEST(AutostartParseTest, Table) {
  struct Case {
    const char* text;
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
    ASSERT_EQ(entry.has_value(), c.label.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->label, *c.label);
    EXPECT_EQ(entry->program, c.program);
  }
}

std::vector<std::string> labels(const std::vector<StartupItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}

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
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].scope, "autostart");
  EXPECT_EQ(items[1].program, std::nullopt);
  EXPECT_EQ(items[1].source, (folder / "a.desktop").string());
  EXPECT_EQ(items[2].program, "bee");
}

TEST(StartupItemsTest, HostileEntriesArePassedOver) {
  TempHome home;
  const fs::path folder = home / ".config/autostart";
  write_file(folder / "good.desktop", "Name=Good\n");
  ASSERT_EQ(mkfifo((folder / "fifo.desktop").c_str(), 0600), 0);  // no writer: must not hang
  fs::create_symlink("/dev/zero", folder / "zero.desktop");        // endless: must not fill memory
  fs::create_symlink(folder / "good.desktop", folder / "link.desktop");  // a final link is not followed
  fs::create_directories(folder / "folder.desktop");
  write_file(folder / "latin1.desktop", "Name=Caf\xe9\n");                     // not UTF-8
  write_file(folder / "huge.desktop", "Name=Huge\n" + std::string(1 << 20, '#'));  // beyond the cap
  EXPECT_EQ(labels(list_startup_items(home.home())), std::vector<std::string>{"Good"});
}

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
  ScopedEnv env("XDG_CONFIG_HOME", (home.root() / "missing").string());
  EXPECT_TRUE(list_startup_items(home.home()).empty());
}

}  // namespace
}  // namespace clarn
