# The real window under Xvfb, driven by WebKitWebDriver (tests/window).
# Debian's python3 carries python3-selenium; another python3 first on PATH
# would not.
find_program(CLARN_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT CLARN_SYSTEM_PYTHON3)
  find_program(CLARN_SYSTEM_PYTHON3 python3 REQUIRED)
endif()
add_test(NAME window_real
  COMMAND ${CLARN_SYSTEM_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/window/window_test.py
          --binary $<TARGET_FILE:clarn-desktop> --artifacts ${CMAKE_BINARY_DIR}/test-artifacts)
set_tests_properties(window_real PROPERTIES TIMEOUT 600)
