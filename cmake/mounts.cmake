# A FUSE file system that answers and then holds every request, for the
# window tests that run the real program beside a share gone silent.
if(NOT CLARN_WITH_TESTS)
  return()
endif()
add_executable(clarn-fuse-holder tests/tools/fuse_holder.cpp tests/support/fuse_server.cpp)
target_include_directories(clarn-fuse-holder PRIVATE tests/support)
target_link_libraries(clarn-fuse-holder PRIVATE Threads::Threads)

# A process that looks at mounts as the program does and ends at once.
add_executable(clarn-mount-look tests/tools/mount_look.cpp)
target_link_libraries(clarn-mount-look PRIVATE clarn_core)

# The test target is defined after the fragments, so wire it up at the end.
function(clarn_wire_mount_tools)
  target_compile_definitions(disk_mount_probe_test PRIVATE CLARN_MOUNT_LOOK="$<TARGET_FILE:clarn-mount-look>")
  add_dependencies(disk_mount_probe_test clarn-mount-look)
endfunction()
cmake_language(DEFER CALL clarn_wire_mount_tools)
