# cmake -DEMBED=<clarn-embed> -DOUT=<file.cpp> -DSYMBOL=<name> -DDIR=<folder> -P embed_folder.cmake
# Embeds every file under DIR (Brotli), named by its path inside DIR. Run at
# build time, because the interface build chooses its own file names.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${DIR}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "nothing to embed in ${DIR}")
endif()
execute_process(COMMAND "${EMBED}" "${OUT}" "${SYMBOL}" brotli "${DIR}" ${files} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding ${DIR} failed")
endif()
