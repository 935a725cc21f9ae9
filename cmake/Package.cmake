# The Debian package m500-suite_<version>_<arch>.deb (scripts/package: cpack --preset default).
# Programs, plug-ins and data install themselves (cmake/M500.cmake); here what the package adds.

# Scanner access: the udev rule gives the scanner's SCSI generic node to the group "scanner".
set(M500_UDEV_RULES_DIR "/lib/udev/rules.d" CACHE PATH "Folder of the installed udev rules")
install(FILES "${M500_PACKAGING_DIR}/udev/60-kelvo-m500.rules" DESTINATION ${M500_UDEV_RULES_DIR})
# Software centres offer the package for the scanner's USB ids.
install(FILES "${M500_PACKAGING_DIR}/metainfo/com.kelvo.m500tool.metainfo.xml"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Copyright and change log where every Debian package keeps them, the log compressed
# reproducibly.
set(m500_docdir ${CMAKE_INSTALL_DATADIR}/doc/m500-suite)
configure_file("${M500_PACKAGING_DIR}/changelog.in" "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  COMMAND gzip -9nc "${PROJECT_BINARY_DIR}/packaging/changelog"
    > "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog" VERBATIM)
add_custom_target(m500_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${M500_PACKAGING_DIR}/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  DESTINATION ${m500_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME m500-suite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvo Electronics Inc.")
set(CPACK_PACKAGE_CONTACT "KX-M500 service software <service-software@kelvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service and factory tools for KX-M500 document scanners")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Calibration, firmware download, memory dumps, test scans, counters, factory\n"
  "checks and live monitors for the KX-M500 sheet-fed duplex document scanner,\n"
  "and the maintenance page of the KX-M300, all over SCSI command blocks.\n"
  "\n"
  "The package holds the windowed tool M500Tool, the command-line tool m500ctl,\n"
  "the scanner control panel scanner-panel with the KX-M300 maintenance page,\n"
  "and a udev rule that gives attached units to the group scanner. Every\n"
  "program runs on a built-in scanner simulator (--simulate) when no unit is\n"
  "attached.")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
# The programs look for their data under the prefix they were built for.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: a Debian package wants /usr "
    "(cmake --preset default sets it)")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; adduser makes the group.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The Chinese, Japanese, Korean and Thai texts of the pages need their fonts; Qt's own buttons
# and dialogs need its translations to speak the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-thai-tlwg, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${M500_PACKAGING_DIR}/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# For the package test: every program and shared library the build makes, one per line, as
# "program", "library" or "internal" (not installed: targets below tests/, bench/ or fuzz/,
# build-time helpers in buildtools/, and targets with the property M500_INTERNAL) and the built
# file.
function(m500_list_built_files dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(kind program)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set(kind library)
    else()
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(output_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    get_target_property(internal ${target} M500_INTERNAL)
    if(source_dir MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench|fuzz)(/|$)"
       OR output_dir MATCHES "/buildtools$" OR internal)
      set(kind internal)
    endif()
    set_property(GLOBAL APPEND_STRING PROPERTY M500_BUILT_FILES "${kind} $<TARGET_FILE:${target}>\n")
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    m500_list_built_files("${sub}")
  endforeach()
endfunction()
m500_list_built_files("${PROJECT_SOURCE_DIR}")
get_property(m500_built_files GLOBAL PROPERTY M500_BUILT_FILES)
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/package/built-files.txt" CONTENT "${m500_built_files}")
