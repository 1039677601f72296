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
