// The application index and the leftover matcher: identifiers, launch jobs,
// names, shared entries and the default choice, and the name tests they
// share.
#include <gtest/gtest.h>

#include "base/unicode_lower.h"
#include "uninstall/leftover_match.h"
#include "uninstall_fixture.h"

namespace clarn {
namespace {

using test::entry;
using test::identity;

// Lowering works on code points and context, not byte by byte. The result can be longer than the
// input, and a sigma's form depends on where it falls in a word.
TEST(UnicodeLower, EveryScriptNotOnlyAscii) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Example Tool", "example tool"},
      {"ÀÉÎ", "àéî"},
      {"ΣΟΦΟΣ", "σοφο" "\xCF\x82"},  // a final capital sigma takes the final form
      {"Σ", "σ"},              // alone it is no word end
      {"ПРИВЕТ", "привет"},
      {"İ", "i\xCC\x87"},      // one code point becomes two
      {"\xFF" "A", "\xEF\xBF\xBD" "a"},  // invalid bytes become U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

// Every field of the index is a vector indexed by identity position, so index 0 is A.app and index
// 1 is B.app.
TEST(AppIndex, ClaimsExclusiveIdsAndLists) {
  const AppIndex index = build_app_index(
      {identity("/Applications/A.app", "com.example.App",
                {"A"},
                {"com.example.app.helper", "com.example.app.", "com.example.tool", "com.example.shared", "B", "b",
                 "com.apple.Safari"},
                {"Group.One", "safari", "group.one"}),
       identity("/Applications/B.app", "", {"B"}, {"com.example.shared"})},
      {});
  ASSERT_EQ(index.identities.size(), 2u);
  EXPECT_EQ(index.bundle_ids[0], std::optional<std::string>("com.example.app"));
  // An empty bundle identifier is stored as nullopt. The other one is lower-cased.
  EXPECT_EQ(index.bundle_ids[1], std::nullopt);
  // Lower case, vendor names dropped, sorted, each once.
  EXPECT_EQ(index.identifiers[0],
            (std::vector<std::string>{"b", "com.example.app.", "com.example.app.helper", "com.example.shared",
                                      "com.example.tool"}));
  // Shared identifiers and the bundle identifier's own children are not
  // exclusive; the identifier with a final dot is.
  EXPECT_EQ(index.exclusive_ids[0], (std::vector<std::string>{"b", "com.example.app.", "com.example.tool"}));
  // B's only identifier is also claimed by A, so B has nothing exclusive.
  EXPECT_EQ(index.exclusive_ids[1], std::vector<std::string>{});
  // Declared groups are lower-cased and vendor names are dropped, like identifiers. Unlike
  // identifiers, they are not deduplicated: "Group.One" and "group.one" both stay.
  EXPECT_EQ(index.declared_groups[0], (std::vector<std::string>{"group.one", "group.one"}));

  const AppIndex empty = build_app_index({}, {});
  EXPECT_TRUE(empty.identities.empty() && empty.library_entries.empty() && empty.bundle_ids.empty() &&
              empty.exclusive_ids.empty() && empty.identifiers.empty() && empty.declared_groups.empty());
}

TEST(LeftoverMatch, NameTests) {
  // Edition words match case-insensitively as whole words. A trailing ".2" still counts, but a
  // plural such as "betas" does not, and the empty string never does.
  for (const auto& [text, yes] : std::vector<std::pair<std::string, bool>>{
           {"Beta.2", true}, {"betas", false}, {"NIGHTLY", true}, {"", false}, {"enterprise", true}})
    EXPECT_EQ(is_edition_word(text), yes) << text;

  // The family is the first two labels, or three when the identifier starts with uk.co. It is
  // given only when at least one more label follows, so "vendor.app" and "uk.co.vendor" have none.
  for (const auto& [id, family] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"com.vendor.app.agent", "com.vendor"},
           {"com.vendor.app", "com.vendor"},
           {"uk.co.vendor.app", "uk.co.vendor"},
           {"vendor.app", std::nullopt},
           {"uk.co.vendor", std::nullopt},
           {"vendor", std::nullopt}})
    EXPECT_EQ(identifier_family_prefix(id), family) << id;

  // A name counts only when it equals a whole dot-separated label, so "too" misses "tool". Labels
  // are matched anywhere, including "com".
  EXPECT_TRUE(identifier_mentions_name("tool", std::nullopt, "com.tool.x"));
  EXPECT_TRUE(identifier_mentions_name("com", std::nullopt, "com.tool.x"));
  EXPECT_FALSE(identifier_mentions_name("too", std::nullopt, "com.tool.x"));
  // A non-empty family matches when the identifier starts with the family followed by a dot. An
  // empty family, or "com.vendorx" with no dot after the prefix, does not match.
  EXPECT_TRUE(identifier_mentions_name("zzz", std::string("com.vendor"), "com.vendor.other"));
  EXPECT_FALSE(identifier_mentions_name("zzz", std::string(""), "com.vendor.other"));
  EXPECT_FALSE(identifier_mentions_name("zzz", std::string("com.vendor"), "com.vendorx"));

  // A team prefix is stripped when "group." follows it, and "groups." or "systemgroup." starts are
  // stripped in any case. No prefix is stripped when nothing would remain after it. The lowercase
  // ten-letter label followed directly by an identifier is kept.
  for (const auto& [name, stripped] : std::vector<std::pair<std::string, std::string>>{
           {"TEAM123456.group.com.vendor.app", "com.vendor.app"},
           {"abcdefghij.com.vendor", "abcdefghij.com.vendor"},
           {"group.", "group."},
           {"GROUPS.x", "x"},
           {"systemgroup.com.x", "com.x"},
           {"TEAM123456.", "TEAM123456."}})
    EXPECT_EQ(strip_group_prefixes(name), stripped) << name;

  // Vendor names are protected when they equal a vendor app name in any case, or a com.apple
  // identifier at label boundaries once group and team prefixes are removed. Extra words, or
  // "applesauce" running past the label, disqualify.
  for (const auto& [name, yes] : std::vector<std::pair<std::string, bool>>{
           {"Safari", true},
           {"group.com.apple.notes", true},
           {"TEAM123456.com.apple.music", true},
           {"com.apple", true},
           {"group.com.apple", true},
           {"com.applesauce", false},
           {"App Store", true},
           {"safari extra", false}})
    EXPECT_EQ(is_protected_vendor_name(name), yes) << name;
}

// "three" has a three-label bundle id and "two" a two-label one. "covered" adds a declared
// identifier under the two-label id.
TEST(LeftoverMatch, ChildIdentifiersOfTheBundleId) {
  const AppIndex three = build_app_index({identity("/A.app", "com.vendor.app", {"App"})}, {});
  const AppIndex two = build_app_index({identity("/A.app", "vendor.app", {"App"})}, {});
  const AppIndex covered = build_app_index({identity("/A.app", "vendor.app", {"App"}, {"vendor.app.cache"})}, {});
  const struct {
    const AppIndex* index;
    std::string found;
    // Traced: an equal id or a dotted child of a three-label id is sure, unless the next label is
    // an edition word. "application" and the empty label after a final dot are no child at all. A
    // child of a two-label id is only unsure, unless the found id is a declared identifier or lies
    // under one.
    Certainty want;
  } cases[] = {
      {&three, "com.vendor.app", Certainty::Sure},
      {&three, "com.vendor.app.agent", Certainty::Sure},
      {&three, "com.vendor.app.beta", Certainty::Unsure},  // an edition word follows
      {&three, "com.vendor.application", Certainty::None},
      {&three, "com.vendor.app.", Certainty::None},
      {&two, "vendor.app", Certainty::Sure},
      {&two, "vendor.app.cache", Certainty::Unsure},  // one dot only
      {&covered, "vendor.app.cache", Certainty::Sure},
      {&covered, "vendor.app.cache.sub", Certainty::Sure},
      {&covered, "vendor.app.other", Certainty::Unsure},
  };
  for (const auto& c : cases) {
    // Each index holds a single identity, so position 0 supplies both its identifier list and its
    // bundle id.
    EXPECT_EQ(match_child_identifier(c.index->identifiers, c.found, 0, *c.index->bundle_ids[0]), c.want) << c.found;
  }
}

// Each entry exercises one rule. The expectations give the reason and certainty that the matcher
// reports for it.
TEST(LeftoverMatch, ReasonsInRuleOrder) {
  LibraryEntry group = entry("Group Containers", "abc");
  group.group_id = "com.vendor.app.shared";
  LibraryEntry container = entry("Containers", "zzz");
  container.container_id = "com.vendor.app";
  LibraryEntry job = entry("LaunchAgents", "job.plist");
  job.job_label = "com.vendor.app.updater";
  LibraryEntry associated = entry("LaunchAgents", "assoc.plist");
  associated.associated_ids = {"com.vendor.app", "com.other"};
  LibraryEntry associated_alone = entry("LaunchAgents", "assoc1.plist");
  associated_alone.associated_ids = {"com.vendor.app"};
  LibraryEntry program = entry("LaunchDaemons", "daemon.plist", true);
  program.program = "/Applications/Vendor App.app/Contents/MacOS/daemon";
  LibraryEntry argument = entry("LaunchAgents", "arg.plist");
  argument.program = "/usr/bin/open";
  argument.program_argument = "/Applications/Vendor App.app";
  LibraryEntry near_program = entry("LaunchAgents", "near.plist");
  near_program.program = "/Applications/Vendor App.appx/daemon";
  LibraryEntry helper_tool = entry("PrivilegedHelperTools", "com.vendor.helpertool", true);
  helper_tool.path = "/Library/PrivilegedHelperTools/com.vendor.helpertool";
  LibraryEntry helper_job = entry("LaunchDaemons", "com.vendor.helper.plist", true);
  helper_job.program = "/Library/PrivilegedHelperTools//com.vendor.helpertool";
  // Entry 9 holds no identifier of the app. Entry 10's program names entry 9's path with a doubled
  // slash, and its label is a child of the bundle id. That pairing is the only link the test
  // supplies, and entry 9 is expected to match as a sure launch job.
  helper_job.job_label = "com.vendor.app.helper";

  const std::vector<LibraryEntry> entries = {
      entry("Caches", "com.vendor.app.agent"),  // 0
      group,                                    // 1
      container,                                // 2
      job,                                      // 3
      associated,                               // 4
      associated_alone,                         // 5
      program,                                  // 6
      argument,                                 // 7
      near_program,                             // 8
      helper_tool,                              // 9
      helper_job,                               // 10
      entry("Caches", "net.vendor.tool.data"),  // 11: an exclusive identifier's child
      entry("Caches", "vendor app"),            // 12: the app's name
      entry("Preferences", "vendor app"),       // 13: names count only in three places
      entry("Group Containers", "group.vendor"),  // 14: a declared group
      entry("Caches", "unrelated"),             // 15
  };
  const AppIndex index = build_app_index(
      {identity("/Applications/Vendor App.app", "com.vendor.app", {"Vendor App"}, {"net.vendor.tool"},
                {"group.vendor"})},
      entries);
  using enum ItemReason;
  // Entry 4 names another id beside the app's and is only unsure, while entry 5 names the app's id
  // alone. Entry 8's program sits in "Vendor App.appx", which is not inside the bundle, so it does
  // not match. Entry 11 lies under a declared identifier and is reported as an unsure Helper. A
  // name match counts in Caches but not in Preferences.
  const std::pair<ItemReason, Certainty> want[] = {
      {BundleId, Certainty::Sure},   {Group, Certainty::Sure},     {Container, Certainty::Sure},
      {LaunchJob, Certainty::Sure},  {LaunchJob, Certainty::Unsure}, {LaunchJob, Certainty::Sure},
      {LaunchJob, Certainty::Sure},  {LaunchJob, Certainty::Sure},  {Name, Certainty::None},
      {LaunchJob, Certainty::Sure},  {LaunchJob, Certainty::Sure},  {Helper, Certainty::Unsure},
      {Name, Certainty::Unsure},     {Name, Certainty::None},       {DeclaredGroup, Certainty::Unsure},
      {Name, Certainty::None},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto got = match_item_to_app(index, entries[i], 0);
    EXPECT_EQ(got.second, want[i].second) << "entry " << i;
    // With no match the reason carries no meaning, so it is compared only for matches.
    if (got.second != Certainty::None) {
      EXPECT_EQ(got.first, want[i].first) << "entry " << i;
    }
  }
}

// match_leftover_candidates returns identity 0's matches in entry order. Only a sure name match in
// the user Library and a background job are chosen by default.
TEST(LeftoverMatch, CandidatesSharedAndChosenByDefault) {
  const std::vector<LibraryEntry> entries = {
      entry("Caches", "example tool"),                     // 0: the app's name
      entry("Caches", "sync"),                             // 1: a generic word
      entry("Caches", "abc"),                              // 2: too short
      entry("Logs", "org.shared.data"),                    // 3: claimed by both apps
      entry("Application Support", "example tool", true),  // 4: in the system Library
      entry("LaunchAgents", "com.example.tool.agent"),     // 5: background
      entry("Caches", "com.example.tool.beta"),            // 6: unsure
  };
  const AppIndex index = build_app_index(
      {identity("/Applications/Example Tool.app", "com.example.tool", {"Example Tool", "sync", "abc"}, {"org.shared"}),
       identity("/Applications/Other.app", "org.shared.data", {})},
      entries);
  const auto candidates = match_leftover_candidates(index, 0);
  // All seven entries are offered. Generic words, short names, shared, system-Library and unsure
  // entries only lose the default choice.
  ASSERT_EQ(candidates.size(), 7u);
  const bool checked[] = {true, false, false, false, false, true, false};
  for (size_t i = 0; i < candidates.size(); ++i) {
    EXPECT_EQ(candidates[i].path, entries[i].path);
    EXPECT_EQ(candidates[i].checked, checked[i]) << "entry " << i;
    EXPECT_EQ(candidates[i].shared_with.empty(), i != 3) << "entry " << i;
  }
  // The other app has no names: it is shown by its bundle's last name.
  EXPECT_EQ(candidates[3].shared_with, std::vector<std::string>{"Other.app"});
  // The shared entry is under the declared identifier org.shared for the first app, hence Helper.
  // For the other app it equals the bundle id.
  EXPECT_EQ(candidates[3].reason, ItemReason::Helper);
  EXPECT_TRUE(candidates[5].background);
  EXPECT_FALSE(candidates[0].background);
  EXPECT_EQ(candidates[0].reason, ItemReason::Name);
  EXPECT_TRUE(candidates[4].system);

  // The other app sees the shared entry too, named after the first app.
  const auto other = match_leftover_candidates(index, 1);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].shared_with, std::vector<std::string>{"Example Tool"});
  EXPECT_FALSE(other[0].checked);

  // An index with no library entries yields no candidates.
  EXPECT_TRUE(match_leftover_candidates(build_app_index({identity("/A.app", "a.b", {"A"})}, {}), 0).empty());
}

// Each case adds a second identity next to "Example Tool" and checks whether the single
// name-matched cache entry survives and stays chosen.
TEST(LeftoverMatch, ANameMatchYieldsToOtherApps) {
  const struct {
    std::string case_name;
    AppIdentity other;
    bool kept;     // the candidate is offered at all
    bool checked;  // and chosen by default
  } cases[] = {
      {"unrelated", identity("/O.app", "org.other.app", {"Other"}), true, true},
      {"same name", identity("/O.app", "", {"EXAMPLE TOOL"}), true, false},
      {"name and more", identity("/O.app", "", {"Example Tool Pro"}), true, false},
      {"last part of another's id", identity("/O.app", "org.example tool", {"O"}), true, false},
      {"same family", identity("/O.app", "com.vendor.other", {"O"}), true, false},
      {"first part of another's id", identity("/O.app", "example tool.app", {"O"}), false, false},
      {"middle part of another's id", identity("/O.app", "org.example tool.x", {"O"}), false, false},
  };
  for (const auto& c : cases) {
    // The tool's bundle id does not mention "example tool", so the entry can match by name only.
    const AppIdentity tool = identity("/Example Tool.app", "com.vendor.tool", {"Example Tool"});
    const AppIndex index = build_app_index({tool, c.other}, {entry("Caches", "example tool")});
    const auto candidates = match_leftover_candidates(index, 0);
    // Another app whose name or bundle id ends with the name, or an app from the same family, only
    // clears the default choice. The name as a first or middle label of another's bundle id
    // removes the candidate entirely.
    ASSERT_EQ(candidates.size(), c.kept ? 1u : 0u) << c.case_name;
    if (c.kept) {
      EXPECT_EQ(candidates[0].checked, c.checked) << c.case_name;
    }
  }
}

}  // namespace
}  // namespace clarn
