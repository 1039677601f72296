# A small program the process tests run as a child: it calls the helpers
# that change the whole process (PATH) or must run as another user.
if(NOT CLARN_WITH_TESTS)
  return()
endif()
add_executable(clarn-child-probe tests/tools/child_probe.cpp)
target_link_libraries(clarn-child-probe PRIVATE clarn_core)

# The test targets are made after the fragments are read, so wire them up
# at the end of the top folder.
function(clarn_wire_child_probe)
  foreach(test_target IN ITEMS base_process_runner_test base_login_path_test disk_path_safety_test)
    if(TARGET ${test_target})
      target_compile_definitions(${test_target} PRIVATE
        CLARN_CHILD_PROBE="$<TARGET_FILE:clarn-child-probe>")
      add_dependencies(${test_target} clarn-child-probe)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL clarn_wire_child_probe)
