# Unity builds: a library's sources are compiled eight to a compiler run, in the order they are
# listed, so each run parses the shared headers and instantiates the shared templates once for
# eight files. On a 2-core machine that is most of a clean build's time. -DPRESENTIA_UNITY_BUILD=OFF
# compiles every file on its own (quicker to rebuild after editing a single file).
#
# Names private to a file (anonymous namespaces, `static`) share the run with its neighbours: two
# files defining the same one fail to compile ("redefinition of ..."). Rename one of them, or list
# the file after KEEP_APART so it is compiled on its own (docs/ARCHITECTURE.md, "Unity builds").
option(PRESENTIA_UNITY_BUILD "Compile each library's sources in batches" ON)

function(presentia_unity_build target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "KEEP_APART")
  if(NOT PRESENTIA_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 8)
  # GCC takes a batched source for a header and warns of every coroutine frame holding a type of
  # its anonymous namespace, which is only a fault in a header shared between files.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(file ${arg_KEEP_APART})
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # A file that moved must not take its exclusion with it unnoticed.
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${target}: ${file}, kept out of the unity build, does not exist")
    endif()
    set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
