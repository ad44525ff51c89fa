# Compile through ccache when it is installed: a fresh build folder of an unchanged tree then
# costs little more than the link. -DPRESENTIA_USE_CCACHE=OFF compiles directly.
option(PRESENTIA_USE_CCACHE "Compile through ccache when it is installed" ON)
if(PRESENTIA_USE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(PRESENTIA_CCACHE ccache)
  if(PRESENTIA_CCACHE)
    # Precompiled headers are only reused when ccache is told to ignore their time stamps.
    set(CMAKE_CXX_COMPILER_LAUNCHER
        "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};${PRESENTIA_CCACHE}")
  endif()
endif()
