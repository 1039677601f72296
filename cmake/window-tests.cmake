# The real window under Xvfb, driven by WebKitWebDriver (tests/window): one
# ctest entry per test class of tests/window/*_test.py, named
# window.<file>.<class>. Each class starts its own display, session bus and
# driver on a free port, so the entries run side by side. The classes are
# listed when ctest starts (list_classes.py reads the files without
# importing them), so a class or a file added later runs without
# configuring again.
if(NOT CLARN_WITH_TESTS)
  return()
endif()

# Debian's python3 carries python3-selenium; another python3 first on PATH
# would not.
find_program(CLARN_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT CLARN_SYSTEM_PYTHON3)
  find_program(CLARN_SYSTEM_PYTHON3 python3 REQUIRED)
endif()

set(clarn_window_discovery [=[
file(GLOB window_test_files "@CMAKE_SOURCE_DIR@/tests/window/*_test.py")
execute_process(
  COMMAND "@CLARN_SYSTEM_PYTHON3@" "@CMAKE_SOURCE_DIR@/tests/window/list_classes.py" ${window_test_files}
  OUTPUT_VARIABLE window_classes ERROR_VARIABLE window_listing_error RESULT_VARIABLE window_listing_status)
if(NOT window_listing_status EQUAL 0)
  # The listing itself becomes a failing entry, with its own message.
  add_test(window.listing "@CLARN_SYSTEM_PYTHON3@" "@CMAKE_SOURCE_DIR@/tests/window/list_classes.py"
           ${window_test_files})
else()
  string(REPLACE "\n" ";" window_classes "${window_classes}")
  foreach(entry IN LISTS window_classes)
    if(NOT entry MATCHES "^(.*) ([A-Za-z_][A-Za-z0-9_]*)$")
      continue()
    endif()
    set(file "${CMAKE_MATCH_1}")
    set(class "${CMAKE_MATCH_2}")
    get_filename_component(module "${file}" NAME_WE)
    add_test(window.${module}.${class} "@CLARN_SYSTEM_PYTHON3@" "${file}"
             --binary "$<TARGET_FILE:clarn-desktop>" --artifacts "@CMAKE_BINARY_DIR@/test-artifacts" ${class})
    set_tests_properties(window.${module}.${class} PROPERTIES TIMEOUT 900 LABELS window)
  endforeach()
endif()
]=])
string(CONFIGURE "${clarn_window_discovery}" clarn_window_discovery @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/window-test-classes.cmake CONTENT "${clarn_window_discovery}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/window-test-classes.cmake)

# A library the window tests preload into the program: it notes every
# change to the program's environment with the number of threads it has at
# that moment (tests/tools/env_change_log.cpp). Never built with a
# sanitizer, whose runtime would have to come before it.
add_library(clarn_env_change_log MODULE tests/tools/env_change_log.cpp)
set_target_properties(clarn_env_change_log PROPERTIES
  PREFIX "" OUTPUT_NAME clarn-env-change-log SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(clarn_env_change_log PRIVATE -fno-sanitize=all)
target_link_options(clarn_env_change_log PRIVATE -fno-sanitize=all)
target_link_libraries(clarn_env_change_log PRIVATE ${CMAKE_DL_LIBS})
