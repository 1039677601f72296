# A small program that uninstalls one app from the home folder named by
# HOME, run by the uninstaller's tests as an unprivileged user for the
# permission cases.
if(NOT CLARN_WITH_TESTS)
  return()
endif()
add_executable(clarn-uninstall-probe tests/tools/uninstall_probe.cpp)
target_link_libraries(clarn-uninstall-probe PRIVATE clarn_core)

# The test target is defined after the fragments, so wire it up at the end.
function(clarn_wire_uninstall_probe)
  target_compile_definitions(uninstall_unexaminable_items_test PRIVATE
    CLARN_UNINSTALL_PROBE="$<TARGET_FILE:clarn-uninstall-probe>")
  add_dependencies(uninstall_unexaminable_items_test clarn-uninstall-probe)
endfunction()
cmake_language(DEFER CALL clarn_wire_uninstall_probe)
