# A small helper that measures one path, run by the size tests as an
# unprivileged user for the permission cases.
if(NOT CLARN_WITH_TESTS)
  return()
endif()
add_executable(clarn-size-probe tests/tools/size_probe.cpp)
target_link_libraries(clarn-size-probe PRIVATE clarn_core)

# The test target is defined after the fragments, so wire it up at the end.
function(clarn_wire_size_probe)
  target_compile_definitions(disk_size_test PRIVATE CLARN_SIZE_PROBE="$<TARGET_FILE:clarn-size-probe>")
  add_dependencies(disk_size_test clarn-size-probe)
endfunction()
cmake_language(DEFER CALL clarn_wire_size_probe)
