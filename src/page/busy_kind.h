#pragma once
// The kinds of work the busy gate admits one at a time. The core and the
// window carry a work's kind as this value; its name is only the page's
// word for it (in the events "work" and "handover", and in "busy").
#include <array>
#include <optional>
#include <string_view>

namespace clarn {

enum class BusyKind { Scan, Clean, Trash, Compress, Uninstall };

inline constexpr std::array<BusyKind, 5> kBusyKinds = {BusyKind::Scan, BusyKind::Clean, BusyKind::Trash,
                                                       BusyKind::Compress, BusyKind::Uninstall};

// The page's name of the kind: "scan", "clean", "trash", "compress" or
// "uninstall".
constexpr std::string_view busy_kind_name(BusyKind kind) {
  switch (kind) {
    case BusyKind::Scan:
      return "scan";
    case BusyKind::Clean:
      return "clean";
    case BusyKind::Trash:
      return "trash";
    case BusyKind::Compress:
      return "compress";
    case BusyKind::Uninstall:
      return "uninstall";
  }
  return {};
}

// The kind the page's name stands for; nothing for any other text.
constexpr std::optional<BusyKind> busy_kind_named(std::string_view name) {
  for (const BusyKind kind : kBusyKinds)
    if (busy_kind_name(kind) == name) return kind;
  return std::nullopt;
}

}  // namespace clarn
