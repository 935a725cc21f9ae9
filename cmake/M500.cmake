# m500_library(NAME SOURCES... [LIBS ...]): a static library whose headers are found as
# "<folder>/<File>.h" below src/ (or sim/, tools/).
# With QT, Qt's meta-object compiler runs for its sources (windows with signals and slots).
function(m500_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# m500_test(NAME SOURCES... [LIBS ...]): one GoogleTest program, its cases registered with ctest.
# Every test runs with Qt offscreen and its own temporary, registry and runtime folders set up
# by the test support library, so tests never touch the user's files.
# With QT, the program's main creates a QApplication for tests that drive windows.
# With LAUNCHER, the program is listed and run through that command (a test that needs a
# preload library, for example).
function(m500_test name)
  cmake_parse_arguments(ARG "QT" "LAUNCHER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  if(ARG_QT)
    set(support testsupport_qt)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    set(support testsupport)
  endif()
  target_link_libraries(${name} PRIVATE ${support} ${ARG_LIBS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # One variable only: the discovery splits a list here into separate properties. The test
    # support sets QT_QPA_PLATFORM=offscreen itself.
    PROPERTIES ENVIRONMENT "M500_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# Installing. Programs go to bin/; the data they share to the Windows folder <prefix>/share/kelvo
# (platform::WindowsFolder()); plug-ins to the suite's own library folder M500_PLUGIN_DIR
# (/usr/lib/<multiarch>/m500-suite in the package), which a program finds from its own folder's
# parent.
set(M500_WINDOWS_DIR "${CMAKE_INSTALL_DATADIR}/kelvo")
set(M500_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/m500-suite")
set(M500_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")

# m500_install_program(NAME): installs the program with what belongs to it, each when it exists:
# its manual page docs/man/NAME.1, its desktop entries packaging/applications/kelvo-<name>*.desktop
# and icon packaging/icons/kelvo-<name>.svg (<name> in lower case), and its bash completion
# packaging/bash-completion/NAME.
function(m500_install_program name)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(page "${PROJECT_SOURCE_DIR}/docs/man/${name}.1")
  if(EXISTS "${page}")
    # Manual pages are installed compressed, reproducibly (no name or time in the header).
    set(packed "${PROJECT_BINARY_DIR}/man/${name}.1.gz")
    add_custom_command(OUTPUT "${packed}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
      COMMAND gzip -9nc "${page}" > "${packed}"
      DEPENDS "${page}" VERBATIM)
    add_custom_target(${name}_manual ALL DEPENDS "${packed}")
    install(FILES "${packed}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  string(TOLOWER "kelvo-${name}" id)
  file(GLOB entries CONFIGURE_DEPENDS "${M500_PACKAGING_DIR}/applications/${id}.desktop"
    "${M500_PACKAGING_DIR}/applications/${id}-*.desktop")
  install(FILES ${entries} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  if(EXISTS "${M500_PACKAGING_DIR}/icons/${id}.svg")
    install(FILES "${M500_PACKAGING_DIR}/icons/${id}.svg"
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
  if(EXISTS "${M500_PACKAGING_DIR}/bash-completion/${name}")
    install(FILES "${M500_PACKAGING_DIR}/bash-completion/${name}"
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
endfunction()

# m500_install_plugin(NAME): a shared library that programs load at run time (dlopen), installed
# into the suite's library folder.
function(m500_install_plugin name)
  install(TARGETS ${name} LIBRARY DESTINATION ${M500_PLUGIN_DIR})
endfunction()
