# The ports tests' helpers: a listening server that the tests start under the
# names the dev-server kinds know, and a probe that lists or stops as
# another user. The benchmark starts the same listener in bulk.
add_executable(clarn-port-listener tests/tools/port_listener.cpp)
add_executable(clarn-ports-probe tests/tools/ports_probe.cpp)
target_link_libraries(clarn-ports-probe PRIVATE clarn_core)

# The test targets are made after the fragments are read: wire them up at
# the end of the top folder.
function(clarn_wire_ports_tools)
  foreach(test_target IN ITEMS ports_port_listing_test ports_stop_test ports_commands_test)
    if(TARGET ${test_target})
      target_compile_definitions(${test_target} PRIVATE
        CLARN_PORT_LISTENER="$<TARGET_FILE:clarn-port-listener>"
        CLARN_PORTS_PROBE="$<TARGET_FILE:clarn-ports-probe>")
      add_dependencies(${test_target} clarn-port-listener clarn-ports-probe)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL clarn_wire_ports_tools)

# The listing timed against `ss -ltnp` by bench/ports-bench.sh; built with
# everything, never run by ctest.
add_executable(clarn-ports-bench bench/ports_bench.cpp)
target_link_libraries(clarn-ports-bench PRIVATE clarn_core)
