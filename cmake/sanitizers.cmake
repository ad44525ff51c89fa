# PRESENTIA_SANITIZE=ON builds every target with AddressSanitizer and UBSan (a separate build
# folder; scripts/test.sh --sanitize). Benchmarks measure speed, meaningless under the
# sanitizers, so they leave that folder's default build.
option(PRESENTIA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(PRESENTIA_SANITIZE)
  set(PRESENTIA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)
  add_compile_options(${PRESENTIA_SANITIZER_FLAGS})
  add_link_options(${PRESENTIA_SANITIZER_FLAGS})

  function(presentia_sanitize_skip_benchmarks)
    foreach(dir ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/bench/server)
      get_property(known DIRECTORY ${dir} PROPERTY BINARY_DIR)
      if(known)
        set_property(DIRECTORY ${dir} PROPERTY EXCLUDE_FROM_ALL ON)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL presentia_sanitize_skip_benchmarks)

  # The phone scanner's classes come from a module loaded on demand, so the window's code that
  # holds them by their base class has no type data of that class to link, which UBSan's vptr
  # check asks for (the window, and the test that loads the module as the window does). The
  # module itself and the other tests keep the check.
  function(presentia_sanitize_scanner_users)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/app/src/Ui/MobileUI/Auth/qr_scan_widget.cpp
      DIRECTORY ${CMAKE_SOURCE_DIR}/app PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/gui/tst_scanner_module.cpp
      DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL presentia_sanitize_scanner_users)
endif()
