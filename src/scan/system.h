#pragma once
// Docker's reclaimable images and build cache, and local device backups.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clarn {

// The reclaimable bytes of the Images and Build Cache rows of
// `docker system df --format {{json .}}` output.
uint64_t parse_docker_df(std::string_view text);

// Decimal size texts as Docker prints them ("2.3GB", "512.5MB (45%)");
// 0 for anything unreadable. Independent of the locale.
uint64_t parse_size_text(std::string_view text);

// The leading run of ASCII letters.
std::string leading_letters(std::string_view text);

// The "Device Name" of a property list (XML or binary) whose top level is
// a dictionary; nothing otherwise.
std::optional<std::string> plist_device_name(std::string_view data);

}  // namespace clarn
