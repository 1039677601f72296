/*
 * Tests the finding and scan-report records: the id hashed from a finding's category, title and
 * path; the JSON they are written as; the byte totals per risk class; and the reading of scan
 * options from a command's JSON argument. Each JSON check pins exact key order and exact text,
 * because the page reads these forms. The reader cases compare the exact error messages, so a
 * changed message is a failure here. The last tests cover the reader's nesting limit, which is
 * enforced before any value is walked.
 */
#include "base/utf8.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

using namespace clarn;

namespace {

// Every field is fixed so the id and JSON tests have stable input; only the path can be varied or
// left out.
Finding sample(std::optional<std::string> path = std::string("/home/ana/.npm/_cacache")) {
  return new_finding("rules", "dev_caches", {"npm cache", "bộ nhớ đệm npm"}, 1234, Risk::Safe,
                     {"note", "ghi chú"}, std::move(path), 1.5e9, TrashAction{{"/home/ana/.npm/_cacache"}});
}

}  // namespace

// The exact hashes are pinned, so any change to the text that is hashed, or to the hash itself,
// fails here.
TEST(FindingId, HashesCategoryTitleAndPath) {
  EXPECT_EQ(sample().id, "81ac9e64028373a4");
  // No path: the text still ends in "|".
  EXPECT_EQ(finding_id("x", "y", std::nullopt), "3a5aea54b405c27c");
  EXPECT_NE(finding_id("x", "y", std::nullopt), "bfeaa919801e9de8");
}

TEST(FindingId, IgnoresEverythingButCategoryTitleAndPath) {
  Finding a = sample();
  // Compared with sample(), this changes the scanner, the second title text, size, risk, note,
  // last use and action. The ids still match, so none of those feed the hash.
  Finding b = new_finding("other", "dev_caches", {"npm cache", "khác"}, 1, Risk::Info, {"x", "y"},
                          std::string("/home/ana/.npm/_cacache"), std::nullopt,
                          ManualAction{{"do it", "làm đi"}});
  EXPECT_EQ(a.id, b.id);
  // Non-ASCII titles hash their UTF-8 bytes: different text, different id.
  EXPECT_NE(finding_id("c", "bộ", std::nullopt), finding_id("c", "bo", std::nullopt));
  // The id is 16 characters even when the title has multi-byte characters.
  EXPECT_EQ(finding_id("c", "é", std::nullopt).size(), 16u);
}

// A missing path and a NaN last use are both written as null. Comparing the whole key list checks
// their order, not just their presence.
TEST(FindingJson, KeysInOrderAndNulls) {
  Finding f = sample(std::nullopt);
  f.last_used = std::numeric_limits<double>::quiet_NaN();
  const std::string text = dump_compact(to_json(f));
  const json parsed = json::parse(text);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "scanner", "category", "title", "size", "risk", "note", "path",
                                            "lastUsed", "action"}));
  EXPECT_TRUE(parsed["path"].is_null());
  EXPECT_TRUE(parsed["lastUsed"].is_null());
  EXPECT_EQ(parsed["action"].begin().key(), "type");
  // Infinity cannot be written as a JSON number either, so it is also written as null.
  f.last_used = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(json::parse(dump_compact(to_json(f)))["lastUsed"].is_null());
}

TEST(FindingJson, FloatsKeepAFraction) {
  Finding f = sample();
  f.last_used = 12.0;
  // A whole-number double keeps its ".0", so the value is still written as a float.
  EXPECT_NE(dump_compact(to_json(f)).find("\"lastUsed\":12.0"), std::string::npos);
}

TEST(FindingJson, CmdActionWritesListOfLists) {
  // Each command is written as its own argument list inside "cmds", and the effect's two texts go
  // under "en" and "vi".
  CleanAction a = CmdAction{{{"npm", "cache", "clean", "--force"}, {"yarn", "cache", "clean"}}, {"e", "v"}};
  EXPECT_EQ(dump_compact(to_json(a)),
            R"({"type":"cmd","cmds":[["npm","cache","clean","--force"],["yarn","cache","clean"]],"effect":{"en":"e","vi":"v"}})");
}

TEST(ReportJson, CompactAndPrettyForms) {
  ScanReport r;
  r.home = "/home/ana";
  r.scanned_at = 1700000000.25;
  // An empty report still writes its lists as [] and not as null or as absent keys.
  const std::string compact = serialize_scan_report(r);
  EXPECT_NE(compact.find("\"findings\":[],\"errors\":[]"), std::string::npos);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // The pretty form indents by two spaces and has no final newline. It parses to the same value as
  // the compact form.
  const std::string pretty = serialize_scan_report_pretty(r);
  EXPECT_EQ(pretty.substr(0, 4), "{\n  ");
  EXPECT_NE(pretty.find("\n  \"findings\": [],\n  \"errors\": [],\n  \"leftOut\": []\n}"), std::string::npos);
  EXPECT_NE(pretty.back(), '\n');
  EXPECT_EQ(json::parse(pretty), json::parse(compact));
  std::vector<std::string> keys;
  const json parsed = json::parse(compact);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"scannedAt", "durationMs", "os", "home", "options", "disk", "totals",
                                            "findings", "errors", "leftOut"}));
  // The mounts left out, as text.
  r.left_out = {"/home/ana/remote", "/home/ana/n\xFF"};
  // The 0xFF byte is not valid UTF-8, so it becomes U+FFFD.
  EXPECT_EQ(dump_compact(to_json(r)["leftOut"]), "[\"/home/ana/remote\",\"/home/ana/n\xEF\xBF\xBD\"]");
}

TEST(ReportJson, InvalidUtf8BecomesReplacementCharacter) {
  Finding f = sample(std::string("/home/ana/bad\xff\xfename"));
  const json parsed = json::parse(dump_compact(to_json(f)));
  EXPECT_EQ(parsed["path"], "/home/ana/bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  // Valid UTF-8 passes through unchanged. An encoded surrogate gives one replacement per byte
  // (three), while a truncated sequence gives a single replacement.
  EXPECT_EQ(lossy_utf8("a\xC3\xA9z"), "a\xC3\xA9z");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence is one replacement
}

TEST(Totals, ReclaimableLeavesOutInfoAndManual) {
  std::vector<Finding> fs = {
      new_finding("s", "c", {"a", ""}, 10, Risk::Careful, {}, std::nullopt, std::nullopt, ManualAction{}),
      new_finding("s", "c", {"b", ""}, 20, Risk::Info, {}, std::nullopt, std::nullopt, TrashAction{}),
      new_finding("s", "c", {"c", ""}, 30, Risk::Safe, {}, std::nullopt, std::nullopt, TrashAction{}),
      new_finding("s", "c", {"d", ""}, 40, Risk::Review, {}, std::nullopt, std::nullopt, CmdAction{}),
  };
  RiskTotals t = compute_totals(fs);
  // Field by field: Safe 30, Review 40, Careful 10, Info 20, and 70 reclaimable. The careful
  // finding is manual and the info one is only reported, so the reclaimable total is 30 + 40.
  EXPECT_EQ(t, (RiskTotals{30, 40, 10, 20, 70}));
}

// Findings that hold one another: each byte goes to the risk class of the
// outermost finding that holds it, and counts once in what can be won back.
TEST(RiskTotals, NestedFindingsCountOnce) {
  const auto at = [](const char* title, uint64_t size, Risk risk, const char* path, CleanAction action) {
    return new_finding("s", "c", {title, ""}, size, risk, {}, std::string(path), std::nullopt, std::move(action));
  };
  const auto trash = [](std::vector<std::string> paths) { return CleanAction{TrashAction{std::move(paths)}}; };
  struct Case {
    const char* name;
    std::vector<Finding> findings;
    RiskTotals want;
  };
  // Case 2: the inner path lies under the trashed entry /h/.cache/t/a, so its 40 bytes are already
  // counted in the safe 100. Case 3: "keep" is not among the folder's trash paths, giving 100 +
  // 40. Case 4: the manual folder counts as Info, yet the trashed disk image inside it still adds
  // 200 to reclaimable.
  const std::vector<Case> cases = {
      {"a file inside a folder",
       {at("file", 30, Risk::Careful, "/h/D/old/f", trash({"/h/D/old/f"})),
        at("folder", 100, Risk::Review, "/h/D/old", trash({"/h/D/old"}))},
       {0, 100, 0, 0, 100}},
      {"a folder's entries hold an inner finding",
       {at("cache", 100, Risk::Safe, "/h/.cache/t", trash({"/h/.cache/t/a", "/h/.cache/t/b"})),
        at("inner", 40, Risk::Review, "/h/.cache/t/a/m", trash({"/h/.cache/t/a/m"}))},
       {100, 0, 0, 0, 100}},
      {"an entry the folder's action leaves out is not held",
       {at("cache", 100, Risk::Safe, "/h/.cache/t", trash({"/h/.cache/t/a"})),
        at("apart", 40, Risk::Review, "/h/.cache/t/keep", trash({"/h/.cache/t/keep"}))},
       {100, 40, 0, 0, 140}},
      {"inside a folder that is only reported, still reclaimable",
       {at("report", 500, Risk::Info, "/h/vm", ManualAction{}),
        at("disk", 200, Risk::Safe, "/h/vm/disk.img", trash({"/h/vm/disk.img"}))},
       {0, 0, 0, 500, 200}},
      {"the same path twice counts once",
       {at("one", 70, Risk::Review, "/h/x.iso", trash({"/h/x.iso"})),
        at("two", 70, Risk::Careful, "/h//x.iso/", trash({"/h//x.iso/"}))},
       {0, 70, 0, 0, 70}},
      {"a prefix of the text is no folder",
       {at("a", 10, Risk::Safe, "/h/ab", trash({"/h/ab"})), at("b", 20, Risk::Safe, "/h/a", trash({"/h/a"}))},
       {30, 0, 0, 0, 30}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_totals(c.findings), c.want) << c.name;
}

TEST(RiskNames, ExactLowerCase) {
  // The match is exact: a capitalized name is not a risk.
  EXPECT_EQ(risk_from_name("safe"), Risk::Safe);
  EXPECT_EQ(risk_from_name("Safe"), std::nullopt);
  EXPECT_EQ(risk_name(Risk::Careful), "careful");
}

// `name` becomes the test's parameter name, and `error` is the whole expected message.
struct OptionsCase {
  std::string name;
  const char* json;
  const char* error;  // nullptr: accepted
};

class ReadScanOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ReadScanOptions, ErrorsAndAcceptance) {
  const auto& c = GetParam();
  // The text is parsed keeping duplicate keys, so the reader can see them and report them.
  auto r = read_scan_options_arg(parse_json_keeping_duplicates(c.json));
  if (c.error) {
    ASSERT_TRUE(std::holds_alternative<ReadError>(r)) << c.json;
    EXPECT_EQ(std::get<ReadError>(r).message, c.error) << c.json;
  } else {
    ASSERT_TRUE(std::holds_alternative<ScanOptions>(r)) << std::get<ReadError>(r).message;
  }
}

// The error names the field whose second occurrence comes first in the text. In
// "the_first_repeated_field_in_the_text", "days" repeats at the fifth key, before "only" repeats
// at the sixth. In "only_repeated_first", "only" repeats at the third key, before "days" at the
// fourth.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadScanOptions,
    ::testing::Values(
        OptionsCase{"an_object_with_an_extra_key",
                    R"({"days":90,"minMb":100,"largeMb":500,"roots":[],"only":[],"extra":1})", nullptr},
        OptionsCase{"an_array_of_five", R"([90,100,500,["~/code"],["rules"]])", nullptr},
        OptionsCase{"missing_only", R"({"days":90,"minMb":100,"largeMb":500,"roots":[]})", "missing field `only`"},
        OptionsCase{"missing_days", R"({"only":[],"roots":[]})", "missing field `days`"},
        OptionsCase{"days_twice", R"({"days":1,"days":2,"minMb":100,"largeMb":500,"roots":[],"only":[]})",
                    "duplicate field `days`"},
        // Every repeated field counts, after repeats of keys that are no field
        // and whichever field repeats first in the text.
        OptionsCase{"a_repeated_key_that_is_no_field_first",
                    R"({"x":1,"x":2,"days":1,"days":2,"minMb":100,"largeMb":500,"roots":[],"only":[]})",
                    "duplicate field `days`"},
        OptionsCase{"the_first_repeated_field_in_the_text",
                    R"({"only":[],"days":1,"x":1,"x":2,"days":2,"only":[],"minMb":1,"largeMb":5,"roots":[]})",
                    "duplicate field `days`"},
        OptionsCase{"only_repeated_first",
                    R"({"only":[],"days":1,"only":[],"days":2,"minMb":1,"largeMb":5,"roots":[]})",
                    "duplicate field `only`"},
        OptionsCase{"days_beyond_u32", R"({"days":4294967296,"minMb":100,"largeMb":500,"roots":[],"only":[]})",
                    "invalid value: integer `4294967296`, expected u32"},
        OptionsCase{"negative_min_mb", R"({"days":1,"minMb":-1,"largeMb":500,"roots":[],"only":[]})",
                    "invalid value: integer `-1`, expected u64"},
        OptionsCase{"fractional_days", R"({"days":1.5,"minMb":1,"largeMb":500,"roots":[],"only":[]})",
                    "invalid type: floating point `1.5`, expected u32"},
        OptionsCase{"null_roots", R"({"days":1,"minMb":1,"largeMb":500,"roots":null,"only":[]})",
                    "invalid type: null, expected a sequence"},
        OptionsCase{"a_number_among_roots", R"({"days":1,"minMb":1,"largeMb":500,"roots":[3],"only":[]})",
                    "invalid type: integer `3`, expected a string"},
        OptionsCase{"an_array_of_four", R"([90,100,500,[]])",
                    "invalid length 4, expected struct ScanOptions with 5 elements"},
        OptionsCase{"an_array_of_six", R"([90,100,500,[],[],1])", "invalid length 6, expected fewer elements in array"},
        OptionsCase{"a_string", R"("x")", "invalid type: string \"x\", expected struct ScanOptions"}),
    test::ParamNameOf());

TEST(ReadScanOptionsValues, TextsStayAsSent) {
  // The largest u64 and a zero are both accepted as they are.
  auto r = read_scan_options_arg(json::parse(
      R"({"days":7,"minMb":18446744073709551615,"largeMb":0,"roots":[" ~/code "],"only":["large","nvm"]})"));
  ASSERT_TRUE(std::holds_alternative<ScanOptions>(r));
  const auto& o = std::get<ScanOptions>(r);
  EXPECT_EQ(o.days, 7u);
  EXPECT_EQ(o.min_mb, UINT64_MAX);
  // Spaces and "~" are kept as sent; nothing is trimmed or expanded while reading.
  EXPECT_EQ(o.roots, std::vector<std::string>{" ~/code "});
  EXPECT_EQ(o.only, (std::vector<std::string>{"large", "nvm"}));
}

namespace {

// `depth` arrays (or objects holding key "k") inside each other.
std::string nested(std::size_t depth, bool objects = false) {
  std::string text;
  // For example, depth 2 gives "[[1]]", or with objects "{"k":{"k":1}}".
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

}  // namespace

// Text nested deeper than the reader's limit is refused while it is read,
// before anything walks the value (copying and writing a value recurse once
// per level), whatever the depth.
TEST(JsonReader, RefusesNestingDeeperThanTheLimit) {
  struct Case {
    std::size_t depth;
    bool objects;
    bool accepted;
  } cases[] = {
      {1, false, true}, {kMaxJsonDepth, false, true}, {kMaxJsonDepth, true, true}, {kMaxJsonDepth + 1, false, false},
      {kMaxJsonDepth + 1, true, false}, {100000, false, false}, {100000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.objects ? " objects" : " arrays"));
    const std::string text = nested(c.depth, c.objects);
    // The depth the counter reports must match the depth that was built, whether or not the text
    // is accepted.
    EXPECT_EQ(json_nesting_depth(text), c.depth);
    if (c.accepted) {
      EXPECT_NO_THROW((void)parse_json_keeping_duplicates(text));
      continue;
    }
    try {
      (void)parse_json_keeping_duplicates(text);
      ADD_FAILURE() << "accepted";
    } catch (const nlohmann::json::parse_error& e) {
      // The message names 512 levels, so changing kMaxJsonDepth also means changing this text.
      EXPECT_NE(std::string(e.what()).find("nesting deeper than 512 levels"), std::string::npos) << e.what();
    }
  }
}

TEST(JsonReader, NestingDepthSkipsStrings) {
  // Brackets inside strings do not count, and an escaped quote does not end a string. Closers with
  // no opener do not lower the depth, so "]]][" is 1. The object holding "b":[[]] reaches 3.
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0}, {"1", 0}, {"\"[[[\"", 0}, {R"({"a":"]]}","b":[[]]})", 3}, {R"(["\"[", ["\\"]])", 2}, {"]]][", 1},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(json_nesting_depth(text), depth) << text;
}
