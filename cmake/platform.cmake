# The native layer (screen capture, screen state) is written per operating system. Configuring
# for one whose layer is missing stops here with what is missing, instead of at link time.
# Also runs as a script: cmake -DPRESENTIA_CHECK_SYSTEM=Windows [-DPRESENTIA_NATIVE_ROOT=dir] -P cmake/platform.cmake

set(PRESENTIA_NATIVE_PARTS
  "screen capture=makePlatformScreenCaptureChannel"
  "screen state=makePlatformScreenStateChannel")

function(presentia_check_native_layer system native_root)
  if(system STREQUAL "Linux")
    set(dir linux)
  elseif(system STREQUAL "Darwin")
    set(dir macos)
  elseif(system STREQUAL "Windows")
    set(dir windows)
  else()
    message(FATAL_ERROR "Presentia has no native layer planned for ${system}; Linux is built today, "
      "macOS and Windows are planned.")
  endif()
  file(GLOB sources "${native_root}/${dir}/*.cpp" "${native_root}/${dir}/*.mm")
  set(missing "")
  foreach(part IN LISTS PRESENTIA_NATIVE_PARTS)
    string(REPLACE "=" ";" part "${part}")
    list(GET part 0 what)
    list(GET part 1 factory)
    set(found FALSE)
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" hits REGEX "${factory}\\(\\)")
      if(hits)
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      list(APPEND missing "${what} (${factory} in app/native/${dir}/)")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "Presentia's native layer for ${system} is not written yet; missing: ${missing}. "
      "Linux is the platform built today.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  if(NOT PRESENTIA_NATIVE_ROOT)
    set(PRESENTIA_NATIVE_ROOT "${root}/app/native")
  endif()
  presentia_check_native_layer("${PRESENTIA_CHECK_SYSTEM}" "${PRESENTIA_NATIVE_ROOT}")
  message(STATUS "Native layer for ${PRESENTIA_CHECK_SYSTEM}: complete")
endif()
