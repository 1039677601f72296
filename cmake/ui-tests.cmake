# The interface's unit tests (Vitest), run by ctest with the rest. The whole
# suite shares the machine with the C++ tests, so each test gets a generous
# time limit instead of Vitest's 5 s default.
find_program(NPM_EXECUTABLE npm REQUIRED)
add_test(NAME ui_vitest
  COMMAND ${NPM_EXECUTABLE} run --silent test -- --testTimeout=60000 --hookTimeout=60000
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
add_test(NAME ui_typecheck
  COMMAND ${NPM_EXECUTABLE} run --silent typecheck
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui_vitest ui_typecheck PROPERTIES TIMEOUT 900)

# The interface in the real window (tests/window/interface_test.py), on the
# window test harness: Xvfb, WebKitWebDriver and Debian's python3-selenium.
find_program(CLARN_UI_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT CLARN_UI_PYTHON3)
  find_program(CLARN_UI_PYTHON3 python3 REQUIRED)
endif()
add_test(NAME ui_window
  COMMAND ${CLARN_UI_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/window/interface_test.py
          --binary $<TARGET_FILE:clarn-desktop> --artifacts ${CMAKE_BINARY_DIR}/test-artifacts)
set_tests_properties(ui_window PROPERTIES TIMEOUT 1200)

# The Compress and Uninstall views in the real window: real photos and
# clips compressed from the page into the fixture Trash.
add_test(NAME ui_window_compress
  COMMAND ${CLARN_UI_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/window/compress_uninstall_test.py
          --binary $<TARGET_FILE:clarn-desktop> --artifacts ${CMAKE_BINARY_DIR}/test-artifacts)
set_tests_properties(ui_window_compress PROPERTIES TIMEOUT 600)
