#pragma once
#include <string>

#include "model/json_writer.h"
#include "model/records.h"

namespace clarn {

// One usage event: {"name": ..., "params": {...}}.
struct AnalyticsEvent {
  std::string name;
  json params;  // an object
};

}  // namespace clarn
