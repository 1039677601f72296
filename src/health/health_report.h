#pragma once
// Stands in for the health check's report until the health feature lands;
// that feature replaces this header with its real record.
namespace clarn {

struct HealthReport {};

}  // namespace clarn
