# What a system install holds beside the programs, and the Debian package CPack makes of it
# (docs/packaging.md). The programs, the libraries and the catalogue are installed by their
# own folders' CMakeLists; this file adds the daemon's settings, the menu entry and
# its icons, the manual pages, shell completion and the package's documentation files.
#
#   cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
#         -DQUILLORA_TESTS=OFF
#   cmake --build build-pkg && (cd build-pkg && cpack)    # build-pkg/quillora_<v>-1_<arch>.deb
#   cmake --install build-pkg --strip                       # or straight onto this machine
#
# scripts/package-test.sh does the first two with Debian's hardening flags and tests the .deb.

set(QUILLORA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QUILLORA_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${QUILLORA_PACKAGING_OUT})

# The libraries that need QuilloraUtil find it beside themselves in the private folder.
foreach(lib QuilloraCore QuilloraNet)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()

set(QUILLORA_PACKAGE_MAINTAINER "Quillora developers <maintainers@quillora.example.org>"
  CACHE STRING "Maintainer of the .deb (its control file and changelog)")

set(QUILLORA_READ_ONLY OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(QUILLORA_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quillora)

# --- The companion daemon: its settings (0644; a conffile of the package). It is a process of
# the desktop user, started by the program: no system unit, no group.
if(TARGET quillora-serviced)
  install(FILES ${QUILLORA_PACKAGING_DIR}/serviced.conf
    DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quillora PERMISSIONS ${QUILLORA_READ_ONLY})
endif()

# --- Files made at build time: the manual pages and the Debian changelog compressed as
# Debian wants them (gzip -9n: no name or time stamp inside), the PNG icons drawn from the SVG.
set(QUILLORA_GENERATED)
function(quillora_gzip source output)
  get_filename_component(name ${output} NAME_WLE)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${name}
    COMMAND gzip -9nf ${dir}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${name}" VERBATIM)
  set(QUILLORA_GENERATED ${QUILLORA_GENERATED} ${output} PARENT_SCOPE)
endfunction()

set(QUILLORA_MAN_PAGES quillora.1 quillora-cli.1 quillora-serviced.1)
foreach(page ${QUILLORA_MAN_PAGES})
  quillora_gzip(${QUILLORA_PACKAGING_DIR}/man/${page} ${QUILLORA_PACKAGING_OUT}/man/${page}.gz)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${QUILLORA_PACKAGING_OUT}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} PERMISSIONS ${QUILLORA_READ_ONLY})
endforeach()

configure_file(${QUILLORA_PACKAGING_DIR}/debian/changelog
  ${QUILLORA_PACKAGING_OUT}/doc/changelog.Debian @ONLY)
quillora_gzip(${QUILLORA_PACKAGING_OUT}/doc/changelog.Debian
  ${QUILLORA_PACKAGING_OUT}/doc-gz/changelog.Debian.gz)
install(FILES ${QUILLORA_PACKAGING_OUT}/doc-gz/changelog.Debian.gz
  ${QUILLORA_PACKAGING_DIR}/debian/copyright
  DESTINATION ${QUILLORA_DOCDIR} PERMISSIONS ${QUILLORA_READ_ONLY})
# Tags that do not apply to a package built outside Debian's archive.
install(FILES ${QUILLORA_PACKAGING_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillora
  PERMISSIONS ${QUILLORA_READ_ONLY})

set(QUILLORA_ICON_SVG ${QUILLORA_PACKAGING_DIR}/icons/quillora.svg)
install(FILES ${QUILLORA_ICON_SVG}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps PERMISSIONS ${QUILLORA_READ_ONLY})
find_program(QUILLORA_RSVG_CONVERT rsvg-convert)
if(QUILLORA_RSVG_CONVERT)
  foreach(size 48 256)
    set(png ${QUILLORA_PACKAGING_OUT}/icons/${size}x${size}/quillora.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLORA_PACKAGING_OUT}/icons/${size}x${size}
      COMMAND ${QUILLORA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${QUILLORA_ICON_SVG}
      DEPENDS ${QUILLORA_ICON_SVG}
      COMMENT "Drawing the ${size}x${size} icon" VERBATIM)
    list(APPEND QUILLORA_GENERATED ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      PERMISSIONS ${QUILLORA_READ_ONLY})
  endforeach()
else()
  message(STATUS "rsvg-convert not found: only the scalable icon is installed "
                 "(scripts/setup-deps.sh installs librsvg2-bin)")
endif()
add_custom_target(quillora_packaging_files ALL DEPENDS ${QUILLORA_GENERATED})

# --- The menu entry and shell completion of the command-line client.
if(QUILLORA_GUI)
  install(FILES ${QUILLORA_PACKAGING_DIR}/quillora.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications PERMISSIONS ${QUILLORA_READ_ONLY})
endif()
if(TARGET quillora-cli)
  install(FILES ${QUILLORA_PACKAGING_DIR}/completion/quillora-cli.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillora-cli
    PERMISSIONS ${QUILLORA_READ_ONLY})
endif()

# --- The .deb (cpack in the build folder). Dependencies on libraries come from
# dpkg-shlibdeps; the tools the daemon and the program start are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VENDOR "Quillora developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "file sharing, chat and set-up for the PCs around a storage access point")
set(CPACK_PACKAGE_DESCRIPTION "\
Quillora is for the few PCs that share one small Wi-Fi access point with
built-in storage. Every PC runs the same program: it finds the other PCs
(the members), shows their shared drives and boxes, copies, moves and
searches files on any member, chats with members and sends files to
several members at once. It also sets up the device's Wi-Fi and formats
its disk.
.
The package holds the desktop program, the command-line client
quillora-cli and the companion daemon quillora-serviced, which the
program starts as the desktop user: it has the system's disk service
(udisks2) mount, format and power off the device's disk, and the network
service (NetworkManager) set host routes to the device's network; polkit
decides what the user may do.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_INSTALL_PREFIX}/${QUILLORA_INSTALL_LIBDIR})
# udisks2: the device's disk (mount, unmount, power-off, format); polkitd and pkexec (what
# Debian 12's obsolete policykit-1 became): what the user may do, and pkexec for a configured
# installer; dosfstools, mtools: the format's check and its files. No maintainer scripts of
# ours: nothing to create or remove beside the files (CPack adds its own ldconfig calls).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "udisks2, polkitd, pkexec, dosfstools, mtools")
# network-manager: host routes to the device's network and the PC's Wi-Fi.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "network-manager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUILLORA_PACKAGING_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
