// The window's drawing choice, made before its web engine starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "launch/rendering_path.h"

namespace clarn {
namespace {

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
