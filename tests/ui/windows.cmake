# Tests of the window side. UiTestMain.cpp makes the one QApplication of the
# ui_tests executable (the dialog side adds only test files).
list(APPEND OSPRY_UI_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/UiTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SkinTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimelineTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewsTest.cpp
)
find_package(Qt6 REQUIRED COMPONENTS Test)
list(APPEND OSPRY_UI_TEST_LIBS Qt6::Test)
