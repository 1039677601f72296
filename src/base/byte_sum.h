#pragma once
// Sums of byte counts. A size may come from a tool's own report (a docker
// listing can claim any number), so a sum stops at the largest value
// instead of wrapping round to a small one that would look real.
#include <cstdint>

namespace clarn {

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// `sum += b`, stopping at the largest value.
constexpr void add_bytes(uint64_t& sum, uint64_t b) { sum = saturating_add(sum, b); }

}  // namespace clarn
