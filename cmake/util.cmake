# A small program the process tests run as a child: it calls the helpers
# that change the whole process (PATH) or must run as another user.
add_executable(clarn-util-probe tests/tools/util_probe.cpp)
target_link_libraries(clarn-util-probe PRIVATE clarn_core)

# The test targets are made after the fragments are read, so wire them up
# at the end of the top folder.
function(clarn_wire_util_probe)
  foreach(test_target IN ITEMS process_test login_path_test protect_test)
    if(TARGET ${test_target})
      target_compile_definitions(${test_target} PRIVATE
        CLARN_UTIL_PROBE="$<TARGET_FILE:clarn-util-probe>")
      add_dependencies(${test_target} clarn-util-probe)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL clarn_wire_util_probe)
