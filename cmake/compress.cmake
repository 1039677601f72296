# Photo compression: libvips decodes, turns and resizes; libjpeg encodes.
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
find_package(JPEG REQUIRED)
target_link_libraries(clarn_core PUBLIC PkgConfig::VIPS JPEG::JPEG)

# A small program that runs one piece of the compression engine in a
# process of its own, for the tests that need the program's folder or
# another user.
add_executable(clarn-compress-probe tests/tools/compress_probe.cpp)
target_link_libraries(clarn-compress-probe PRIVATE clarn_core)

# The test targets are defined after the fragments, so wire them up at the end.
function(clarn_wire_compress_probe)
  if(NOT CLARN_WITH_TESTS)
    return()
  endif()
  foreach(test compress_engine_test compress_photo_test compress_run_test compress_run_race_test
               compress_leftovers_test compress_work_journal_test commands_compress_commands_test)
    target_compile_definitions(${test} PRIVATE CLARN_COMPRESS_PROBE="$<TARGET_FILE:clarn-compress-probe>")
    add_dependencies(${test} clarn-compress-probe)
  endforeach()
endfunction()
cmake_language(DEFER CALL clarn_wire_compress_probe)

# The measuring stick for compression: bench/compress-bench.sh times this
# program against vipsthumbnail and ImageMagick. Never run by ctest.
add_executable(clarn-compress-bench bench/compress_bench.cpp)
target_link_libraries(clarn-compress-bench PRIVATE clarn_core)
