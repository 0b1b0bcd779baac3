# Tests of the window side. UiTestMain.cpp makes the one QApplication of the
# ui_tests executable (the dialog side adds only test files).
find_package(Qt6 REQUIRED COMPONENTS Test)
list(APPEND OSPRY_UI_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/UiTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SkinTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimelineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewsTest.cpp
)
list(APPEND OSPRY_UI_TEST_LIBS Qt6::Test)

# The play list and the main window, end to end with packages from ospry-pack.
if(TARGET ospry::session AND TARGET ospry-pack AND TARGET ospry::mediawriter)
  list(APPEND OSPRY_UI_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlaylistTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowTest.cpp
  )
  list(APPEND OSPRY_UI_TEST_LIBS ospry::mediawriter)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/MainWindowTest.cpp PROPERTIES
    COMPILE_DEFINITIONS "OSPRY_PACK_TOOL=\"$<TARGET_FILE:ospry-pack>\"")
  # ui_tests is made after this file is read.
  cmake_language(DEFER CALL add_dependencies ui_tests ospry-pack)
endif()
