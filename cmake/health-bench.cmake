# The health snapshot's reads, without its waits: run by
# bench/health-bench.sh, built with everything, never run by ctest.
add_executable(clarn-health-bench bench/health_bench.cpp)
target_link_libraries(clarn-health-bench PRIVATE clarn_core)
