# The measuring stick for sizes on disk: bench/size-bench.sh times this
# program against du and gdu. Built with everything, never run by ctest.
add_executable(clarn-size-bench bench/size_bench.cpp)
target_link_libraries(clarn-size-bench PRIVATE clarn_core)
