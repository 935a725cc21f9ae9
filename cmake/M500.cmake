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
