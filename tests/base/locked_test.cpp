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
  // Nothing changed, so nothing is counted.
  EXPECT_EQ(stored.changes(), 0u);

  const auto size = stored.update([](std::vector<std::string>& v) {
    v.push_back("c");
    return v.size();
  });
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(stored.replace({"z"}), 2u);
  EXPECT_EQ(stored.read([](const std::vector<std::string>& v) { return v.front(); }), "z");
  EXPECT_EQ(stored.copy_counted(), (std::pair<std::vector<std::string>, uint64_t>{{"z"}, 2}));
}

}  // namespace
}  // namespace clarn::test
