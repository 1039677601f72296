// Stored values are replaced whole: an edit that fails leaves them as they
// were, and the lock stays usable.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/locked.h"

namespace clarn::test {
namespace {

TEST(Locked, AFailedEditLeavesTheValueAndTheLockAsTheyWere) {
  Locked<std::vector<std::string>> stored({"a", "b"});
  EXPECT_THROW(stored.update([](std::vector<std::string>& v) {
    v.clear();
    v.push_back("half-done");
    throw std::runtime_error("edit failed");
  }),
               std::runtime_error);
  EXPECT_EQ(stored.copy(), (std::vector<std::string>{"a", "b"}));

  const auto size = stored.update([](std::vector<std::string>& v) {
    v.push_back("c");
    return v.size();
  });
  EXPECT_EQ(size, 3u);
  stored.replace({"z"});
  EXPECT_EQ(stored.read([](const std::vector<std::string>& v) { return v.front(); }), "z");
}

}  // namespace
}  // namespace clarn::test
