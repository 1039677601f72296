# The interface's unit tests (Vitest), run by ctest with the rest. The whole
# suite shares the machine with the C++ tests, so each test gets a generous
# time limit instead of Vitest's 5 s default. The type check needs no entry
# of its own: the interface build (cmake/ui.cmake) runs it whenever a file
# it reads changes. The interface in the real window runs with the window
# tests (cmake/window-tests.cmake).
if(NOT CLARN_WITH_TESTS)
  return()
endif()
find_program(NPM_EXECUTABLE npm REQUIRED)
add_test(NAME ui_vitest
  COMMAND ${NPM_EXECUTABLE} run --silent test -- --testTimeout=60000 --hookTimeout=60000
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui_vitest PROPERTIES TIMEOUT 900)
