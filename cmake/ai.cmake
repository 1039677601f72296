# A small program that asks the model server at its fixed address, run by
# the model server tests inside a network namespace of their own.
if(NOT CLARN_WITH_TESTS)
  return()
endif()
add_executable(clarn-model-probe tests/tools/model_probe.cpp)

# The test targets are defined after the fragments, so wire them up at the end.
function(clarn_wire_model_probe)
  target_link_libraries(clarn-model-probe PRIVATE clarn_testsupport)
  target_compile_definitions(ai_model_server_test PRIVATE CLARN_MODEL_PROBE="$<TARGET_FILE:clarn-model-probe>")
  add_dependencies(ai_model_server_test clarn-model-probe)
endfunction()
cmake_language(DEFER CALL clarn_wire_model_probe)
