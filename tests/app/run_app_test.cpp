// Start-up of the window when it cannot open: the failure text and status
// of an uncaught fault, nothing left running.
#include <gtest/gtest.h>

#include "test_support.h"

namespace clarn::test {
namespace {

TEST(RunApp, WithoutADisplayStopsWithTheStartFailure) {
  TempHome home;
  ProcessOptions opts;
  opts.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"},
              {"WEBKIT_INSPECTOR_SERVER", std::nullopt}};
  ProcessResult r = run_process({desktop_binary().string()}, opts);
  EXPECT_EQ(r.exit_code, 101) << r.err;
  EXPECT_NE(r.err.find("error while running Clarn: cannot open the display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace clarn::test
