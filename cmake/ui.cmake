# The interface: built from ui/ with Vite, then compiled into the
# application as a Brotli table served by the window's own scheme.
find_program(NPM_EXECUTABLE npm REQUIRED)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(UI_TABLE ${CMAKE_BINARY_DIR}/generated/ui_files.cpp)

# Everything the interface build reads: a change to any of it rebuilds.
file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)
list(APPEND UI_INPUTS
  ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
  ${UI_DIR}/tsconfig.json ${UI_DIR}/vite.config.ts)

add_custom_command(
  OUTPUT ${UI_TABLE}
  COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DEMBED=$<TARGET_FILE:clarn-embed> -DOUT=${UI_TABLE} -DSYMBOL=ui_files
          -DDIR=${UI_DIST} -P ${CMAKE_SOURCE_DIR}/tools/embed_folder.cmake
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS clarn-embed ${UI_INPUTS} ${CMAKE_SOURCE_DIR}/tools/embed_folder.cmake
  COMMENT "Building the interface and embedding it"
  VERBATIM)
target_sources(clarn_window PRIVATE ${UI_TABLE})

# The window's 32x32 icon, drawn from the same picture as ui/public/icon.png.
clarn_embed(clarn_window window_icon raw ${CMAKE_SOURCE_DIR}/src/app ${CMAKE_SOURCE_DIR}/src/app/window-icon-32.png)
