# Usage analytics: where events go. The collection account's identifier and
# secret are not part of the source; a release build passes them here, and
# the environment variables of the same names override them at run time.
# With either one empty, the program sends nothing.
set(CLARN_GA_MEASUREMENT_ID "" CACHE STRING "Measurement identifier of the analytics account")
set(CLARN_GA_API_SECRET "" CACHE STRING "API secret of the analytics account")
set(CLARN_GA_ENDPOINT "https://www.google-analytics.com" CACHE STRING
  "Base URL of the analytics collection service (https, or http on loopback)")
target_compile_definitions(clarn_core PRIVATE
  CLARN_GA_MEASUREMENT_ID="${CLARN_GA_MEASUREMENT_ID}"
  CLARN_GA_API_SECRET="${CLARN_GA_API_SECRET}"
  CLARN_GA_ENDPOINT="${CLARN_GA_ENDPOINT}")

# A small program for the tests that need analytics started for a whole
# process (start-up, crash reporting) or run as another user.
add_executable(clarn-analytics-probe tests/analytics/probe/analytics_probe.cpp)
target_link_libraries(clarn-analytics-probe PRIVATE clarn_core)
