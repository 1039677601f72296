# The interface's unit tests (Vitest), run by ctest with the rest.
find_program(NPM_EXECUTABLE npm REQUIRED)
add_test(NAME ui_vitest
  COMMAND ${NPM_EXECUTABLE} run --silent test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
add_test(NAME ui_typecheck
  COMMAND ${NPM_EXECUTABLE} run --silent typecheck
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
