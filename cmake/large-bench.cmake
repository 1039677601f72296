# The large old files walk, sequential against parallel: run by
# bench/large-bench.sh, built with everything, never run by ctest.
add_executable(clarn-large-bench bench/large_bench.cpp)
target_link_libraries(clarn-large-bench PRIVATE clarn_core)
