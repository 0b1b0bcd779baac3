# The window side of the viewer's user interface: skins, cursors, the timeline
# bar, the views, the play list, the main window and the Ospry executable.
list(APPEND OSPRY_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/U_RaizeTheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/U_TernTheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/U_ImageButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/U_Cursors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fra_Timeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fra_ClickPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fra_Views.cpp
)
list(APPEND OSPRY_UI_LIBS ospry::render ospry::sources ospry::platform)
