# A small program that plans and cleans one finding, run by the cleaning
# tests as an unprivileged user for the permission cases.
if(NOT CLARN_WITH_TESTS)
  return()
endif()
add_executable(clarn-clean-probe tests/tools/clean_probe.cpp)
target_link_libraries(clarn-clean-probe PRIVATE clarn_core)

# The test target is defined after the fragments, so wire it up at the end.
function(clarn_wire_clean_probe)
  target_compile_definitions(clean_unreadable_path_test PRIVATE CLARN_CLEAN_PROBE="$<TARGET_FILE:clarn-clean-probe>")
  add_dependencies(clean_unreadable_path_test clarn-clean-probe)
endfunction()
cmake_language(DEFER CALL clarn_wire_clean_probe)
