/*
 * Compile-time constants naming the application and sizing its only window. kAppConfig and
 * kMainWindow are default-constructed, so the member initializers are the values in use. The
 * version and the identifier come from base/version.h.
 */
#pragma once
// The application's compiled-in configuration and its single window.
#include <string_view>

#include "base/version.h"

namespace clarn {

struct AppConfig {
  std::string_view product_name = "Clarn";
  std::string_view version = kAppVersion;
  std::string_view identifier = kAppIdentifier;
  std::string_view description = "Clarn: find what fills your disk and clean it safely";
  std::string_view package_name = "clarn-desktop";
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = "Clarn";
  int width = 1200;
  int height = 800;
  int min_width = 920;
  int min_height = 620;
};

inline constexpr AppConfig kAppConfig{};
inline constexpr WindowConfig kMainWindow{};

}  // namespace clarn
