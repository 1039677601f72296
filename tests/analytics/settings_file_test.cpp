// The analytics settings file: where it lives, which texts read, how it is
// written, and that a failed write leaves the user's choice as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include "analytics/analytics.h"
#include "test_support.h"

namespace clarn {
namespace {

using test::ScopedEnv;
using test::TempHome;
namespace fs = std::filesystem;

// A fixed version-4 identity, so the cases can compare exactly what was read or written.
const std::string kId = "0b8f6c6e-3d57-4c41-9f1a-2f3c4d5e6f70";

// Lower-case hex with version digit 4 and variant digit 8, 9, a or b, the form new_client_id must
// produce.
bool is_uuid_v4(const std::string& id) {
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, form);
}

// The file sits in a fixed app folder under XDG_CONFIG_HOME only when that value is an absolute
// path; a relative or unset value falls back to .config in the home folder.
TEST(SettingsPath, ConfigHomeWhenAbsoluteElseHomeConfig) {
  TempHome home;
  const fs::path tail = fs::path("qx.io.palbrik.clarn.desktop") / "analytics.json";
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (home.root() / "cfg").string());
    EXPECT_EQ(analytics_settings_path(), home.root() / "cfg" / tail);
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(analytics_settings_path(), home.home() / ".config" / tail);
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(analytics_settings_path(), home.home() / ".config" / tail);
  }
}

struct ParseCase {
  const char* label;
  std::string text;
  std::optional<Stored> expected;
};

// Two forms read: an object with a string client_id and a boolean enabled, in any key order with
// extra keys ignored, or a two-element array of the id then the boolean. Refused: a repeated
// client_id or enabled (even after an unrelated repeated key), a missing or wrongly typed value,
// trailing text, a wrong array shape, non-JSON and empty text. An empty id parses here.
TEST(ParseStored, ObjectAndArrayFormsAndWhatIsRefused) {
  const std::vector<ParseCase> cases = {
      {"object", R"({"client_id":")" + kId + R"(","enabled":false})", Stored{kId, false}},
      {"white space around", "\n  {\"enabled\": true, \"client_id\": \"" + kId + "\"}\t\n ", Stored{kId, true}},
      {"extra keys ignored", R"({"client_id":"x","enabled":false,"theme":"dark","more":{"a":1}})",
       Stored{"x", false}},
      {"array form", R"([")" + kId + R"(", false])", Stored{kId, false}},
      {"empty identity still reads", R"({"client_id":"","enabled":false})", Stored{"", false}},
      {"repeated identity", R"({"client_id":"a","client_id":"b","enabled":true})", std::nullopt},
      {"repeated choice", R"({"client_id":"a","enabled":false,"enabled":true})", std::nullopt},
      {"repeated choice after another repeat", R"({"x":1,"x":2,"client_id":"a","enabled":false,"enabled":true})",
       std::nullopt},
      {"missing choice", R"({"client_id":"a"})", std::nullopt},
      {"missing identity", R"({"enabled":true})", std::nullopt},
      {"choice as text", R"({"client_id":"a","enabled":"false"})", std::nullopt},
      {"identity as number", R"({"client_id":7,"enabled":true})", std::nullopt},
      {"text after the value", R"({"client_id":"a","enabled":true} x)", std::nullopt},
      {"two values", R"({"client_id":"a","enabled":true}{})", std::nullopt},
      {"array too short", R"(["a"])", std::nullopt},
      {"array too long", R"(["a", true, 1])", std::nullopt},
      {"array in wrong order", R"([true, "a"])", std::nullopt},
      {"not JSON", "client_id=a", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_stored(c.text);
    // ASSERT stops the test on a mismatch, so the expected value is never read when it is nullopt.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.label;
    if (got) {
      EXPECT_EQ(got->client_id, c.expected->client_id) << c.label;
      EXPECT_EQ(got->enabled, c.expected->enabled) << c.label;
    }
  }
}

// Other tests compare file bytes with this text, so the layout is fixed: two-space indent,
// client_id first, no final newline.
TEST(StoredText, TwoSpaceIndentIdentityFirstNoFinalLineBreak) {
  EXPECT_EQ(stored_to_text(Stored{kId, false}), "{\n  \"client_id\": \"" + kId + "\",\n  \"enabled\": false\n}");
}

// keeps_identity says whether kId must survive; enabled is the switch expected after loading.
struct LoadCase {
  const char* label;
  std::optional<std::string> file;  // nothing: no file at all
  bool keeps_identity;
  bool enabled;
};

// Start-up reads a valid file as it is; anything else becomes a new
// identity, switched on, written at once.
TEST(LoadOrCreateIdentity, KeepsValidFilesAndReplacesTheRest) {
  // Although parse_stored reads an empty identity, loading replaces it, so that case starts
  // switched on again. A repeated key is likewise replaced, while an extra key or the array form
  // keeps the opt-out.
  const std::vector<LoadCase> cases = {
      {"missing", std::nullopt, false, true},
      {"invalid", "{not json", false, true},
      {"empty identity with opt-out", R"({"client_id":"","enabled":false})", false, true},
      {"repeated key", R"({"client_id":")" + kId + R"(","enabled":false,"enabled":false})", false, true},
      {"extra key with opt-out", R"({"client_id":")" + kId + R"(","enabled":false,"x":1})", true, false},
      {"array form with opt-out", R"([")" + kId + R"(",false])", true, false},
      {"object switched on", R"({"client_id":")" + kId + R"(","enabled":true})", true, true},
  };
  for (const auto& c : cases) {
    // A fresh home for each case, so no file carries over from the case before.
    TempHome home;
    const fs::path file = *analytics_settings_path();
    if (c.file) test::write_file(file, *c.file);
    // value() turns a missing result into an exception, which fails the test.
    const Stored got = load_or_create_identity().value();
    EXPECT_EQ(got.enabled, c.enabled) << c.label;
    if (c.keeps_identity) {
      EXPECT_EQ(got.client_id, kId) << c.label;
      // A valid file is read, never rewritten.
      EXPECT_EQ(test::read_file(file), *c.file) << c.label;
    } else {
      EXPECT_TRUE(is_uuid_v4(got.client_id)) << c.label << ": " << got.client_id;
      // A new identity is written at once, in the exact stored_to_text layout.
      EXPECT_EQ(test::read_file(file), stored_to_text(got)) << c.label;
    }
  }
  // Something that is no file at all neither holds nor floods the start:
  // it is replaced like an invalid file.
  for (const auto trap : {test::SmallFileTrap::Fifo, test::SmallFileTrap::DevZero}) {
    TempHome home;
    const fs::path file = *analytics_settings_path();
    // A FIFO could hold a read open and an endless device could flood it; both must be replaced by
    // a regular file.
    test::plant_small_file_trap(file, trap);
    const Stored got = load_or_create_identity().value();
    EXPECT_TRUE(is_uuid_v4(got.client_id)) << got.client_id;
    EXPECT_EQ(test::read_file(file), stored_to_text(got));
  }
}

TEST(NewClientId, RandomVersion4Identities) {
  const std::string a = new_client_id();
  const std::string b = new_client_id();
  EXPECT_TRUE(is_uuid_v4(a)) << a;
  EXPECT_TRUE(is_uuid_v4(b)) << b;
  // Two calls give different identities, each in version-4 form.
  EXPECT_NE(a, b);
}

// The second save replaces the first, and a directory holding only one entry shows that no
// temporary file remains.
TEST(SaveSettings, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  TempHome home;
  save_analytics_settings(Stored{kId, true});
  save_analytics_settings(Stored{kId, false});
  const fs::path file = *analytics_settings_path();
  EXPECT_EQ(test::read_file(file), stored_to_text(Stored{kId, false}));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A write that fails at any step must leave the old file (and with it an
// opt-out) exactly as it was, and no temporary file behind.
TEST(SaveSettings, AFailedWriteKeepsTheOptOut) {
  struct FailCase {
    const char* label;
    SettingsFileCalls calls;
  };
  const SettingsFileCalls real = real_settings_file_calls();
  // Each case starts from the real calls and replaces just one of them.
  SettingsFileCalls short_write = real;
  // Writes half, then the disk is full.
  short_write.write = [](int fd, const void* data, size_t size) -> ssize_t {
    // The counter persists across calls, so odd calls write half the buffer and even calls fail
    // with ENOSPC: a partial write, then a full disk.
    static thread_local int calls = 0;
    if (++calls % 2 == 0) {
      errno = ENOSPC;
      return -1;
    }
    // A one-byte buffer is written whole, since half of it would be zero bytes.
    return ::write(fd, data, size / 2 > 0 ? size / 2 : size);
  };
  SettingsFileCalls failed_sync = real;
  failed_sync.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  SettingsFileCalls failed_rename = real;
  // Rename is the last step, after the temporary file has been fully written and synced, and here
  // it fails.
  failed_rename.rename = [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  };
  const std::vector<FailCase> cases = {
      {"disk full mid-write", short_write}, {"sync fails", failed_sync}, {"rename fails", failed_rename}};
  for (const auto& c : cases) {
    TempHome home;
    const fs::path file = *analytics_settings_path();
    const std::string opted_out = stored_to_text(Stored{kId, false});
    test::write_file(file, opted_out);
    // The failed write reports false, leaves the old bytes, and leaves only one entry in the
    // folder.
    EXPECT_FALSE(write_settings_file(file, stored_to_text(Stored{kId, true}), c.calls)) << c.label;
    EXPECT_EQ(test::read_file(file), opted_out) << c.label;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << c.label;
    // Reading back through the start-up path shows the opt-out survives as the program would see
    // it.
    const Stored read_back = load_or_create_identity().value();
    EXPECT_FALSE(read_back.enabled) << c.label;
  }
}

}  // namespace
}  // namespace clarn
