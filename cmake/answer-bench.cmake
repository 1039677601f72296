# The Trash listing timed on its own, beside the page's view of the same
# answer in bench/answer-bench.sh. Built with everything, never run by ctest.
add_executable(clarn-answer-bench bench/answer_bench.cpp)
target_link_libraries(clarn-answer-bench PRIVATE clarn_core)
