// What the window's countdown shows of a tool's grace.
#include <gtest/gtest.h>

#include "base/tool_grace.h"

namespace clarn {
namespace {

using namespace std::chrono_literals;

// A second begun counts as a whole one, so the countdown reaches 0 only
// when the tool is interrupted; none is ever below 0.
TEST(ToolGrace, SecondsLeftCountABegunSecondAsWhole) {
  const ToolGrace::Clock::time_point now{std::chrono::hours(5)};
  const struct {
    std::chrono::nanoseconds until;
    std::chrono::seconds shown;
  } cases[] = {{-3s, 0s}, {0s, 0s}, {1ns, 1s}, {999ms, 1s}, {1s, 1s}, {1s + 1ns, 2s}, {30s, 30s}, {29500ms, 30s}};
  for (const auto& c : cases) EXPECT_EQ(seconds_left(now + c.until, now), c.shown) << c.until.count();
}

// The board tells the one command waited for, replaced whole at each step.
TEST(ToolGrace, TellsTheCommandWaitedForUntilItEnds) {
  ToolGrace board;
  const ToolGrace::Clock::time_point at{std::chrono::hours(5)};
  EXPECT_EQ(board.wait(), std::nullopt);
  board.interrupted();  // nothing waited for: nothing to mark
  EXPECT_EQ(board.wait(), std::nullopt);
  board.waiting(at);
  EXPECT_EQ(board.wait(), (ToolGrace::Wait{at, false}));
  board.interrupted();
  EXPECT_EQ(board.wait(), (ToolGrace::Wait{at, true}));
  board.ended();
  EXPECT_EQ(board.wait(), std::nullopt);
  EXPECT_FALSE(board.hurried());
  board.hurry();
  EXPECT_TRUE(board.hurried());
}

}  // namespace
}  // namespace clarn
