# Tests of the dialog side: dialogs filled from real clip files, MPEG and raw
# vendor files written with the project's writers; snapshot names; the help
# document.
list(APPEND OSPRY_UI_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/UiTestApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DialogsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnapshotNameTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyHookTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainThreadCallsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayControlTest.cpp
)
list(APPEND OSPRY_UI_TEST_LIBS ospry::writer ospry::mediawriter ospry::vendorwriter)
# The raw vendor file test loads the library from the test's own folder, as
# the viewer loads it from its own.
cmake_language(DEFER CALL add_dependencies ui_tests VPlay)

# The main window's dialog side end to end, with packages from ospry-pack.
if(TARGET ospry::session AND TARGET ospry-pack AND TARGET ospry::mediawriter)
  list(APPEND OSPRY_UI_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowModesTest.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/WindowModesTest.cpp PROPERTIES
    COMPILE_DEFINITIONS "OSPRY_PACK_TOOL=\"$<TARGET_FILE:ospry-pack>\"")
endif()
