# Installation and Debian packages (CPack DEB): "presentia" (the window and presentia-signin,
# desktop entry, icons, AppStream metainfo) and "presentia-server" (the reference service and
# its systemd unit, enabled and started on installation). scripts/package.sh builds them.
include(GNUInstallDirs)

# Installing needs only the installed targets, not every test and benchmark of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(PRESENTIA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(PRESENTIA_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP PRESENTIA_RELEASE_DATE "%Y-%m-%d" UTC)

install(TARGETS presentia presentia-signin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT presentia)
# The phone scanner, loaded by the program when the phone layout needs it.
install(TARGETS presentia_scanner LIBRARY DESTINATION ${PRESENTIA_SCANNER_INSTALL_DIR} COMPONENT presentia)
install(FILES ${PRESENTIA_PACKAGING_DIR}/presentia.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT presentia)
install(FILES ${PRESENTIA_PACKAGING_DIR}/icons/presentia.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT presentia)
install(FILES ${PRESENTIA_PACKAGING_DIR}/icons/presentia-256.png RENAME presentia.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT presentia)
configure_file(${PRESENTIA_PACKAGING_DIR}/com.presentia.Presentia.metainfo.xml
               ${PRESENTIA_PACKAGING_OUT}/com.presentia.Presentia.metainfo.xml @ONLY)
install(FILES ${PRESENTIA_PACKAGING_OUT}/com.presentia.Presentia.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT presentia)
# The settings a first start asks for, to copy and fill in.
install(FILES ${PRESENTIA_PACKAGING_DIR}/presentia.ini.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/presentia COMPONENT presentia)

install(TARGETS presentia-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${PRESENTIA_PACKAGING_DIR}/presentia-server.service
        DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${PRESENTIA_PACKAGING_DIR}/server/presentia-server.sysusers RENAME presentia-server.conf
        DESTINATION lib/sysusers.d COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/server/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/presentia-server COMPONENT server)

# Manual pages, compressed as Debian policy asks, each in its section.
foreach(page presentia.1 presentia-signin.1 presentia-server.8 presentia-server.conf.5)
  if(page MATCHES "^presentia-server")
    set(component server)
  else()
    set(component presentia)
  endif()
  string(REGEX MATCH "[0-9]$" section ${page})
  configure_file(${PRESENTIA_PACKAGING_DIR}/man/${page} ${PRESENTIA_PACKAGING_OUT}/man/${page} COPYONLY)
  execute_process(COMMAND gzip -9nf ${PRESENTIA_PACKAGING_OUT}/man/${page})
  install(FILES ${PRESENTIA_PACKAGING_OUT}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endforeach()
# The service's settings, a conffile (dpkg keeps an administrator's changes on upgrade), and
# the completion of its commands.
install(FILES ${PRESENTIA_PACKAGING_DIR}/server/presentia-server.conf DESTINATION /etc/presentia-server
        COMPONENT server)
install(FILES ${PRESENTIA_PACKAGING_DIR}/presentia-server.bash-completion RENAME presentia-server
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT server)

# Each package's copyright and changelog, as Debian policy places them.
foreach(pkg presentia presentia-server)
  if(pkg STREQUAL "presentia")
    set(component presentia)
  else()
    set(component server)
  endif()
  set(changelog ${PRESENTIA_PACKAGING_OUT}/${pkg}/changelog.Debian)
  file(WRITE ${changelog}
    "${pkg} (${PROJECT_VERSION}-1) stable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n"
    " -- Presentia <support@presentia.example>  Tue, 15 Dec 2026 12:00:00 +0000\n")
  execute_process(COMMAND gzip -9nf ${changelog})
  install(FILES ${changelog}.gz ${PRESENTIA_PACKAGING_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME presentia)
set(CPACK_PACKAGE_VENDOR Presentia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "Presentia <support@presentia.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL presentia server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PRESENTIA_PACKAGE_NAME presentia)
set(CPACK_DEBIAN_PRESENTIA_PACKAGE_SECTION x11)
# Positions come from GeoClue through Qt's plugin; updates install through pkexec. The window
# works without them (it says what is missing), so they are recommended, not required.
# Under Wayland the window needs Qt's Wayland plugin, and screenshots come through the desktop
# portal and its back-end for the desktop in use; sway's back-end (-wlr) has no Screenshot
# portal of its own, which -gtk brings.
set(CPACK_DEBIAN_PRESENTIA_PACKAGE_RECOMMENDS "libqt6positioning6-plugins, geoclue-2.0, pkexec, qt6-wayland, xdg-desktop-portal, xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-wlr, xdg-desktop-portal-gtk")
set(CPACK_COMPONENT_PRESENTIA_DESCRIPTION "Office attendance and activity tracking for a company's staff
Presentia lets employees mark office in and office out at the office, see the
month's attendance and hours, and request short and advance leaves.
.
While someone is signed in, Presentia takes a screenshot of the whole screen
every few minutes (the company's tracking service sets how often) and uploads
it to that service, with screen lock, sleep and wake events and whether the
person is active. No screenshot is taken while the screen is locked. The
recording state is shown in the tray, or in the window where there is none.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME presentia-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# systemd-sysusers makes the service's user; the maintainer scripts do what Debian's helpers
# (dh_installsystemd) write for a unit that is enabled and started on installation.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers, init-system-helpers (>= 1.54)")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PRESENTIA_PACKAGING_DIR}/server/postinst ${PRESENTIA_PACKAGING_DIR}/server/prerm
    ${PRESENTIA_PACKAGING_DIR}/server/postrm ${PRESENTIA_PACKAGING_DIR}/server/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Presentia reference attendance and tracking service
One HTTPS service answering the Presentia desktop client: sign-in, attendance,
leaves, screenshots and activity, the signed update feed and the office
console. Its systemd unit is enabled and started on installation, serving this
computer until /etc/presentia-server/presentia-server.conf says otherwise.")
include(CPack)

# Debian's hardening flags (dpkg-buildflags) for everything that ships; the sanitized build
# keeps its own instrumentation, which fortified functions would stand in the way of.
find_program(PRESENTIA_DPKG_BUILDFLAGS dpkg-buildflags)
set(PRESENTIA_PACKAGE_HARDENED 0)
if(PRESENTIA_DPKG_BUILDFLAGS AND NOT PRESENTIA_SANITIZE)
  set(PRESENTIA_PACKAGE_HARDENED 1)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${PRESENTIA_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type chooses optimisation and debug information.
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*)$")
    set(hardening_${kind} ${flags})
  endforeach()
  foreach(target presentia_core presentia_gui presentia_scanner_code presentia_scanner presentia presentia-signin
                 presentia_server_core presentia-server)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE ${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
        target_link_options(${target} PRIVATE ${hardening_LDFLAGS})
      endif()
    endif()
  endforeach()
endif()

# The packages as a person installing them meets them (see scripts/check-package.sh);
# built from the programs already in this tree.
add_test(NAME package_check COMMAND ${CMAKE_SOURCE_DIR}/scripts/package.sh --check)
set_tests_properties(package_check PROPERTIES LABELS package TIMEOUT 600
  ENVIRONMENT "PRESENTIA_PACKAGE_PREBUILT=1;PRESENTIA_BUILD_DIR=${CMAKE_BINARY_DIR};PRESENTIA_PACKAGE_HARDENED=${PRESENTIA_PACKAGE_HARDENED}")
