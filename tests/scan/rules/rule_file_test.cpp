/*
 * Tests the rule-file reader and the rule path expander. parse_rule_file returns either a RuleFile
 * or an error string, and error_of folds that into the message or the marker "<loaded>". rule_text
 * builds one valid rule, so each case differs from a loadable file by a small edit. The first test
 * pins exact messages and which check wins. The second only needs the reader's message to contain
 * a key word. The third shows what loads and which defaults apply. The embedded Linux set must
 * match rules/linux.toml byte for byte, and expand_rule_path is run against a fixed environment
 * and the home "/home/u".
 */
#include "scan/rules/rule_file.h"

#include <gtest/gtest.h>

#include <map>

#include "test_support.h"

using namespace clarn;

namespace {

// One valid contents rule with the id "x"; `extra` lines are added to it
// and `replace` swaps whole lines of it.
std::string rule_text(const std::string& extra = "", const std::map<std::string, std::string>& replace = {}) {
  // std::map iterates keys in sorted order, so the lines are emitted alphabetically rather than as
  // listed; key order inside one TOML table does not matter.
  std::map<std::string, std::string> lines = {
      {"id", R"(id = "x")"},
      {"category", R"(category = "dev_caches")"},
      {"title", R"(title = "T")"},
      {"title_vi", R"(title_vi = "TV")"},
      {"description", R"(description = "d")"},
      {"description_vi", R"(description_vi = "dv")"},
      {"paths", R"(paths = ["~/p"])"},
      {"risk", R"(risk = "safe")"},
  };
  // A replacement with an empty string drops that key entirely, because empty values are skipped
  // below; the "missing field" cases are built this way.
  for (const auto& [k, v] : replace) lines[k] = v;
  std::string out = "[[rule]]\n";
  for (const auto& [k, v] : lines)
    if (!v.empty()) out += v + "\n";
  // `extra` follows the rule's own keys, so its keys land in the same [[rule]] table;
  // rule_text("admin = true\n") gives rule x an admin key.
  return out + extra;
}

// Gives one string for both outcomes, so a single EXPECT_EQ can check a failure message or a
// successful load.
std::string error_of(const std::string& text) {
  auto parsed = parse_rule_file(text);
  if (auto* e = std::get_if<std::string>(&parsed)) return *e;
  return "<loaded>";
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
};

}  // namespace

// Several cases break two checks at once so the message shows which check runs first: "category
// before paths" has an unknown category and empty paths but reports the category, and the
// duplicate id is reported even though the second rule also has a bad category and an admin flag.
TEST(RuleFile, ValidationErrorsInOrderWithExactTexts) {
  // Supplies both hint keys so manual-rule cases get past the hint checks and reach the command
  // checks.
  const std::string hints = "hint = \"h\"\nhint_vi = \"hv\"\n";
  const std::vector<ErrorCase> cases = {
      {"duplicate id wins over everything else in the second rule",
       rule_text("", {{"id", R"(id = "a")"}}) +
           rule_text("admin = true\n", {{"id", R"(id = "a")"}, {"category", R"(category = "nope")"}}),
       "duplicate rule id a"},
      {"unknown category", rule_text("", {{"category", R"(category = "dev-caches")"}}),
       "x: unknown category dev-caches"},
      {"category before paths", rule_text("", {{"category", R"(category = "c")"}, {"paths", "paths = []"}}),
       "x: unknown category c"},
      {"no paths", rule_text("", {{"paths", "paths = []"}}), "x: no paths"},
      {"admin before the hint", rule_text("admin = true\nkind = \"path\"\n"), "x: admin rules must be manual"},
      {"manual without hint", rule_text("kind = \"manual\"\nhint_vi = \"hv\"\n"), "x: manual rules need a hint"},
      {"manual without hint_vi", rule_text("kind = \"manual\"\nhint = \"h\"\n"), "x: hint and hint_vi go together"},
      {"manual with a command", rule_text("kind = \"manual\"\ncommand = [\"rm\"]\n" + hints),
       "x: a manual rule can't have a command"},
      {"manual with an effect", rule_text("kind = \"manual\"\ncommand_effect_vi = \"e\"\n" + hints),
       "x: command_effect without a command"},
      {"path rule with only hint_vi", rule_text("kind = \"path\"\nhint_vi = \"hv\"\n"),
       "x: hint and hint_vi go together"},
      {"command without effect_vi", rule_text("command = [\"npm\"]\ncommand_effect = \"e\"\n"),
       "x: a command needs command_effect and command_effect_vi"},
      {"effect without command", rule_text("command_effect = \"e\"\n"), "x: command_effect without a command"},
      {"exclude on a path rule", rule_text("kind = \"path\"\nexclude = [\"a\"]\n"),
       "x: exclude only applies to kind = \"contents\""},
      {"blank Vietnamese title", rule_text("", {{"title_vi", R"(title_vi = "   ")"}}), "x: empty title"},
      {"title of Unicode spaces", rule_text("", {{"title", "title = \"\u3000\u00a0\t\""}}), "x: empty title"},
      {"later rule checked too", rule_text() + rule_text("", {{"id", R"(id = "y")"}, {"paths", "paths = []"}}),
       "y: no paths"},
  };
  // Semantic errors are compared in full, including the "id: " prefix naming the rule that failed.
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.name;
}

// Type and shape errors come from the reader itself, before any of the rule checks in the test
// above.
TEST(RuleFile, ReaderRejectsUnknownMissingRepeatedAndMistypedKeys) {
  const std::vector<ErrorCase> cases = {
      {"unknown key", rule_text("Title = \"t\"\n"), "unknown field `Title`"},
      {"missing id", rule_text("", {{"id", ""}}), "missing field `id`"},
      {"missing risk", rule_text("", {{"risk", ""}}), "missing field `risk`"},
      {"no rule key", "", "missing field `rule`"},
      {"other top-level key", "version = 1\n" + rule_text(), "unknown field `version`"},
      {"negative min_mb", rule_text("min_mb = -1\n"), "min_mb"},
      {"fractional min_mb", rule_text("min_mb = 1.5\n"), "min_mb"},
      {"unknown kind", rule_text("kind = \"folder\"\n"), "unknown variant `folder`"},
      {"capitalised risk", rule_text("", {{"risk", R"(risk = "Safe")"}}), "unknown variant `Safe`"},
      {"title not a string", rule_text("", {{"title", "title = 5"}}), "title"},
      {"paths not an array", rule_text("", {{"paths", R"(paths = "~/p")"}}), "paths"},
      {"array of non-strings", rule_text("exclude = [1]\n"), "exclude"},
      {"min_scale as text", rule_text("min_scale = \"1\"\n"), "min_scale"},
      {"group as text", rule_text("group = \"yes\"\n"), "group"},
      {"rule as a table", "[rule]\nid = \"x\"\n", "rule"},
  };
  // Only a substring is required, e.g. "min_mb" for both -1 and 1.5, so the reader's wording
  // around the field name may vary.
  for (const ErrorCase& c : cases) {
    const std::string error = error_of(c.text);
    EXPECT_NE(error, "<loaded>") << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  // A key given twice is refused by the TOML syntax itself.
  EXPECT_NE(error_of(rule_text("risk = \"info\"\n")), "<loaded>");
}

// "rule = []" is a valid file with no rules; an empty description and a min_mb of 0 pass; a manual
// admin rule with empty hint strings loads, so the hint check looks at whether the keys are
// present, not at their text.
TEST(RuleFile, LoadsWhatTheChecksAllow) {
  const std::vector<std::string> loads = {
      "rule = []\n",
      rule_text("kind = \"path\"\nhint = \"h\"\nhint_vi = \"hv\"\n"),
      rule_text("exclude = [\"state.json\"]\n"),
      rule_text("min_mb = 0\nmin_scale = 2\n", {{"description", R"(description = "")"}}),
      rule_text("kind = \"manual\"\nadmin = true\nhint = \"\"\nhint_vi = \"\"\n"),
  };
  for (const std::string& text : loads) EXPECT_EQ(error_of(text), "<loaded>") << text;

  // No kind key is given, so the expectations below show the defaults: Contents for kind and no
  // min_mb.
  auto parsed = parse_rule_file(rule_text("min_scale = 2\ntool = \"t\"\ncommand = [\"a\", \"b\"]\n"
                                          "command_effect = \"e\"\ncommand_effect_vi = \"ev\"\n"));
  ASSERT_TRUE(std::holds_alternative<RuleFile>(parsed));
  const Rule& r = std::get<RuleFile>(parsed).rule.at(0);
  EXPECT_EQ(r.min_scale, 2.0);
  EXPECT_EQ(r.tool, "t");
  EXPECT_EQ(r.command, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.kind, Kind::Contents);
  EXPECT_FALSE(r.min_mb.has_value());
}

TEST(RuleFile, EmbeddedLinuxRulesLoadAsWritten) {
  // The compiled-in text must equal the source file exactly, so editing one without the other
  // fails here.
  EXPECT_EQ(embedded_linux_rules(), clarn::test::read_file(clarn::test::source_dir() / "rules/linux.toml"));
  auto parsed = parse_rule_file(embedded_linux_rules());
  ASSERT_TRUE(std::holds_alternative<RuleFile>(parsed)) << std::get<std::string>(parsed);
  const std::vector<Rule>& rules = std::get<RuleFile>(parsed).rule;
  std::vector<std::string> ids;
  for (const Rule& r : rules) ids.push_back(r.id);
  // Order follows the file; the index checks at the end rely on it: 0 is npm-cache, 3 pip-cache,
  // 10 expo-cache and 13 trash.
  EXPECT_EQ(ids, (std::vector<std::string>{"npm-cache", "pnpm-store", "yarn-cache", "pip-cache", "uv-cache",
                                           "yarn-berry-cache", "gradle-caches", "gradle-daemon", "gradle-wrapper",
                                           "android-sdk-cache", "expo-cache", "node-cache", "prisma-cache", "trash",
                                           "systemd-journal"}));
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.id);
    // Only gradle-wrapper is Versioned and only trash and systemd-journal are Manual; every other
    // rule is Contents.
    const Kind kind = r.id == "gradle-wrapper" ? Kind::Versioned
                      : r.id == "trash" || r.id == "systemd-journal" ? Kind::Manual
                                                                     : Kind::Contents;
    EXPECT_EQ(r.kind, kind);
    EXPECT_EQ(r.min_scale, r.id == "gradle-wrapper" ? 0.5 : 1.0);
    EXPECT_EQ(r.min_mb, r.id == "trash" ? std::optional<uint64_t>(50) : std::nullopt);
    EXPECT_FALSE(r.group);
    EXPECT_EQ(r.admin, r.id == "systemd-journal");
    EXPECT_EQ(r.paths.size(), 1u);
    EXPECT_FALSE(r.tool.has_value());
  }
  EXPECT_EQ(rules[0].command, (std::vector<std::string>{"npm", "cache", "clean", "--force"}));
  EXPECT_EQ(rules[3].command, (std::vector<std::string>{"pip3", "cache", "purge"}));
  EXPECT_EQ(rules[10].exclude, (std::vector<std::string>{"state.json", "codesigning"}));
  EXPECT_EQ(rules[13].hint_vi, "Mở Thùng rác ở thanh bên của Clarn, hoặc dọn nó trong trình quản lý file");
}

// "~" expands only as a whole first component. "${V}" needs V set and non-empty, or the result is
// nullopt. "${V:-d}" falls back to d when V is unset or empty; a tilde in d is expanded, but one
// in a variable's value is not (T gives "~/c/x"). Only the first ":-" splits. "$HOME" and an
// unclosed "${C" stay literal. "%V%" accepts an empty value but not an unset one. A lone "%", "%%"
// or a name with a space stays as text: in "50%%C%" the first % stays and %C% becomes /var/c.
TEST(ExpandRulePath, TildeAndVariables) {
  const std::map<std::string, std::string> env = {
      {"C", "/var/c"}, {"EMPTY", ""}, {"T", "~/c"}, {"A_1", "v"}};
  // Missing names give nullopt, so an unset variable can be told apart from EMPTY's empty value.
  const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* pattern;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"~/.npm/_cacache", "/home/u/.npm/_cacache"},
      {"~", "/home/u"},
      {"~other/x", "~other/x"},
      {"a/~", "a/~"},
      {"${UNSET:-~/.cache}/yarn", "/home/u/.cache/yarn"},
      {"${EMPTY:-~/.cache}/yarn", "/home/u/.cache/yarn"},
      {"${C:-~/.cache}/yarn", "/var/c/yarn"},
      {"${T}/x", "~/c/x"},
      {"${NOPE}/x", std::nullopt},
      {"${EMPTY}/x", std::nullopt},
      {"${X:-a:-b}", "a:-b"},
      {"$HOME/x", "$HOME/x"},
      {"${C", "${C"},
      {"100%", "100%"},
      {"%A B%/x", "%A B%/x"},
      {"%%/x", "%%/x"},
      {"%NOPE%/x", std::nullopt},
      {"%EMPTY%/x", "/x"},
      {"%A_1%/%C%", "v//var/c"},
      {"50%%C%", "50%/var/c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_rule_path(c.pattern, "/home/u", lookup), c.expected) << c.pattern;
}

