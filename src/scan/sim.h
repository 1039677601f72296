#pragma once
// Android emulator leftovers: old virtual devices and system images.
#include <filesystem>
#include <vector>

namespace clarn {

// The folders three levels below "system-images" (API level / tag / ABI),
// each level in sorted order; only real folders at the ABI level.
std::vector<std::filesystem::path> next_system_image_dir(const std::filesystem::path& system_images);

// The real folders directly inside `folder`, sorted.
std::vector<std::filesystem::path> next_subfolder(const std::filesystem::path& folder);

}  // namespace clarn
