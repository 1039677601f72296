/*
 * Tests the matching layer under the rules. wildcard_match compares one name with a pattern, and
 * expand_glob walks a path pattern over the disk, returning matches with the text each wildcard
 * captured. resolve_rule_paths builds on these for a whole rule, dropping links, protected folders
 * and repeats. Fixtures live in TempDir or TempHome folders, and results are compared as paths
 * relative to them.
 */
#include "scan/rules/rule_match.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace clarn;
using namespace clarn::test;

namespace {

std::vector<std::string> rel_paths(const std::vector<RuleMatch>& matches, const fs::path& base) {
  std::vector<std::string> out;
  for (const RuleMatch& m : matches) out.push_back(fs::relative(m.path, base).string());
  return out;
}

// A minimal rule with id "t"; only paths and kind are set, and every other field keeps its
// default.
Rule rule_of(std::vector<std::string> paths, Kind kind = Kind::Contents) {
  Rule r;
  r.id = "t";
  r.paths = std::move(paths);
  r.kind = kind;
  return r;
}

}  // namespace

TEST(WildcardMatch, CharactersNotBytes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*", ".hidden", true},  {"a?b", "axb", true},  {"a?b", "ab", false},   {"a*b", "ab", true},
      {"a*b", "axxb", true},   {"a*b", "abx", false}, {"?", "é", true},       {"??", "é", false},
      {"Foo", "foo", false},   {"*", "", true},       {"a*b*c", "abbc", true}, {"*.tmp", "x.tmp.gz", false},
      {"*x*", "abxcd", true},  {"a**", "a", true},    {"?", "\xff", true},     {"\xff", "\xfe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(ExpandGlob, OrderCapturesAndOnlyRealFoldersInTheMiddle) {
  TempDir t;
  for (const char* n : {"b", "a", "c"}) fs::create_directories(t / "last" / n);
  // The folders are created as b, a, c but come back sorted by name, each with the wildcard's text
  // as its only capture.
  const auto last = expand_glob((t / "last/*").string());
  EXPECT_EQ(rel_paths(last, t.path()), (std::vector<std::string>{"last/a", "last/b", "last/c"}));
  EXPECT_EQ(last[1].captures, (std::vector<std::string>{"b"}));

  // Middle wildcard: a folder, a link to a folder and a file, all named p*.
  fs::create_directories(t / "mid/p1/cache");
  fs::create_directories(t / "mid/p2");  // no cache inside: not listed
  fs::create_directories(t / "elsewhere/cache");
  fs::create_directory_symlink(t / "elsewhere", t / "mid/p3");
  write_file(t / "mid/p4", "x");
  // A middle component must be a real folder: p3 is a link to a folder that holds cache and p4 is
  // a file, so neither is followed, and p2 has no cache; only p1 remains.
  const auto mid = expand_glob((t / "mid/p*/cache").string());
  EXPECT_EQ(rel_paths(mid, t.path()), (std::vector<std::string>{"mid/p1/cache"}));
  EXPECT_EQ(mid[0].captures, (std::vector<std::string>{"p1"}));

  // Two wildcard components capture in component order; repeated
  // separators and "." are ignored; a literal path has no captures.
  fs::create_directories(t / "two/x1/y1");
  const auto two = expand_glob(t.path().string() + "//two/./x?/*");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].captures, (std::vector<std::string>{"x1", "y1"}));
  const auto literal = expand_glob((t / "two/x1").string());
  ASSERT_EQ(literal.size(), 1u);
  EXPECT_TRUE(literal[0].captures.empty());

  // A dangling link at the end exists; a missing path does not.
  fs::create_symlink(t / "nowhere", t / "last/dangling");
  // The last component is checked without following links, so a dangling link still counts as
  // existing.
  EXPECT_EQ(expand_glob((t / "last/dangling").string()).size(), 1u);
  EXPECT_TRUE(expand_glob((t / "missing/*").string()).empty());
  EXPECT_TRUE(expand_glob((t / "missing").string()).empty());
}

// Each case resolves one rule against a fresh home; the protected folders come from
// build_protected_folders.
TEST(ResolveRulePaths, DropsLinksProtectedAndRepeats) {
  TempHome h;
  const ProtectedFolders folders = build_protected_folders(h.home());
  fs::create_directories(h / ".tool/cache");
  fs::create_directories(h / "real");
  fs::create_directory_symlink(h / "real", h / ".tool/link");
  struct Case {
    const char* name;
    Rule rule;
    std::vector<std::string> expected;  // relative to home; "." is home itself
  };
  const std::vector<Case> cases = {
      {"a symbolic link is never a match", rule_of({"~/.tool/link", "~/.tool/cache"}), {".tool/cache"}},
      {"the home folder is protected", rule_of({"~", "~/.tool/cache"}, Kind::Path), {".tool/cache"}},
      {"manual rules list protected places", rule_of({"~", "~/Documents"}, Kind::Manual), {"."}},
      {"the same place twice is listed once", rule_of({"~/.tool/*", "~//.tool/cache/"}), {".tool/cache"}},
      {"a pattern without a value is skipped",
       rule_of({"${CLARN_NO_SUCH_VAR}/x", "${CLARN_NO_SUCH_VAR:-~/.tool}/cache"}),
       {".tool/cache"}},
  };
  for (const Case& c : cases) {
    const auto matches = resolve_rule_paths(c.rule, h.home(), folders);
    std::vector<std::string> got;
    for (const RuleMatch& m : matches) got.push_back(fs::relative(m.path, h.home()).string());
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // The first occurrence keeps its captures.
  const auto first = resolve_rule_paths(rule_of({"~/.tool/*", "~/.tool/cache"}), h.home(), folders);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].captures, (std::vector<std::string>{"cache"}));
  // A protected folder inside the home folder is left out for other kinds.
  fs::create_directories(h / "Documents");
  // Documents is created only now, so the earlier cases never saw it; a Contents rule naming it
  // resolves to nothing.
  EXPECT_TRUE(resolve_rule_paths(rule_of({"~/Documents"}), h.home(), folders).empty());
}
