#pragma once
// How one encoding ended, for videos and photos alike.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace clarn {

struct EncodeOutcome {
  enum class Kind { Done, Skipped, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string reason;  // for Skipped and Failed
  // The picture's new size, when a photo was encoded.
  std::optional<std::pair<uint32_t, uint32_t>> size;
  // The video frames the encoder reported it wrote, when a video was
  // encoded: the new file must hold as many.
  std::optional<uint64_t> frames;

  static EncodeOutcome done() { return {Kind::Done, {}, std::nullopt, std::nullopt}; }
  static EncodeOutcome done_with_frames(std::optional<uint64_t> frames) {
    return {Kind::Done, {}, std::nullopt, frames};
  }
  static EncodeOutcome skipped(std::string reason) {
    return {Kind::Skipped, std::move(reason), std::nullopt, std::nullopt};
  }
  static EncodeOutcome cancelled() { return {Kind::Cancelled, {}, std::nullopt, std::nullopt}; }
  static EncodeOutcome failed(std::string reason) {
    return {Kind::Failed, std::move(reason), std::nullopt, std::nullopt};
  }
  bool operator==(const EncodeOutcome&) const = default;
};

}  // namespace clarn
