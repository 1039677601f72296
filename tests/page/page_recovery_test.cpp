// What the window does when the page's web process ends under it, apart
// from the window itself: the reloaded page's address, the reload budget,
// the events a reloaded page is handed, and the rendering choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "page/page_recovery.h"

namespace clarn {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadBudget::Clock;

TEST(ReloadedPageUri, MarksTheStartAddressOnce) {
  EXPECT_EQ(reloaded_page_uri("clarn://localhost/index.html"), "clarn://localhost/index.html#reloaded");
  // A mark already there is not doubled, nor another fragment kept.
  EXPECT_EQ(reloaded_page_uri("clarn://localhost/index.html#reloaded"), "clarn://localhost/index.html#reloaded");
  EXPECT_EQ(reloaded_page_uri("clarn://localhost/index.html#x#y"), "clarn://localhost/index.html#reloaded");
}

TEST(ReloadBudget, AllowsAFewReloadsWithinAPeriodThenNoMore) {
  ReloadBudget budget;  // the program's own: three a minute
  const Clock::time_point t0{};
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 1s));
  EXPECT_TRUE(budget.take(t0 + 2s));
  // A page that ends at once each time is left alone...
  EXPECT_FALSE(budget.take(t0 + 3s));
  EXPECT_FALSE(budget.take(t0 + 59s));
  // ...until the oldest reload is a period old: the window slides.
  EXPECT_TRUE(budget.take(t0 + 60s));
  EXPECT_FALSE(budget.take(t0 + 60s));
  EXPECT_TRUE(budget.take(t0 + 61s));
  EXPECT_TRUE(budget.take(t0 + 62s));
  EXPECT_FALSE(budget.take(t0 + 119s));
}

TEST(ReloadBudget, ARarelyEndingPageIsAlwaysReloaded) {
  ReloadBudget budget(3, 1min);
  Clock::time_point t{};
  for (int i = 0; i < 50; ++i, t += 25s) EXPECT_TRUE(budget.take(t)) << i;
}

TEST(ReloadBudget, AnEmptyBudgetNeverReloads) {
  ReloadBudget budget(0, 1min);
  EXPECT_FALSE(budget.take(Clock::time_point{}));
}

TEST(TestReloadPeriod, OnlyUnderAutomationAndOnlyASensibleNumber) {
  EXPECT_EQ(test_reload_period(true, "3600"), std::optional(3600s));
  EXPECT_EQ(test_reload_period(true, "1"), std::optional(1s));
  EXPECT_EQ(test_reload_period(true, "86400"), std::optional(86400s));
  EXPECT_EQ(test_reload_period(false, "3600"), std::nullopt);
  EXPECT_EQ(test_reload_period(true, nullptr), std::nullopt);
  for (const char* bad : {"", "0", "86401", "-5", "+5", "5s", " 5", "1e3", "99999999999999999999"})
    EXPECT_EQ(test_reload_period(true, bad), std::nullopt) << bad;
}

TEST(LatestEvents, KeepsTheLastOfEachNameInTheOrderOfTheirLastArrival) {
  LatestEvents latest;
  EXPECT_TRUE(latest.in_order().empty());
  latest.note({"scan-progress", R"({"done":1})"});
  latest.note({"clean-progress", R"({"n":1})"});
  latest.note({"scan-progress", R"({"done":2})"});
  latest.note({"compress-progress", R"({"i":7})"});
  ASSERT_EQ(latest.in_order().size(), 3u);
  EXPECT_EQ(latest.in_order()[0].name, "clean-progress");
  EXPECT_EQ(latest.in_order()[1].name, "scan-progress");
  EXPECT_EQ(latest.in_order()[1].payload_json, R"({"done":2})");
  EXPECT_EQ(latest.in_order()[2].name, "compress-progress");
}

// The rendering choice keeps whatever the user set for the variable,
// "0" (compositing on) and an empty value included.
TEST(ChooseRenderingPath, TurnsCompositingOffUnlessTheUserDecided) {
  constexpr const char* kVar = "WEBKIT_DISABLE_COMPOSITING_MODE";
  const char* saved = std::getenv(kVar);
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;

  unsetenv(kVar);
  choose_rendering_path();
  ASSERT_NE(std::getenv(kVar), nullptr);
  EXPECT_STREQ(std::getenv(kVar), "1");
  for (const char* users : {"0", "", "yes"}) {
    setenv(kVar, users, 1);
    choose_rendering_path();
    EXPECT_STREQ(std::getenv(kVar), users);
  }

  if (before)
    setenv(kVar, before->c_str(), 1);
  else
    unsetenv(kVar);
}

}  // namespace
}  // namespace clarn
