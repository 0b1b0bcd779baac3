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

# The play list and the main window sit on the playback session.
if(TARGET ospry::session)
  list(APPEND OSPRY_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Fra_Playlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/F_Main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/F_MainEvents.cpp
    ${CMAKE_CURRENT_LIST_DIR}/F_MainCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/F_MainModes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/U_TimedRun.cpp
  )
  list(APPEND OSPRY_UI_LIBS ospry::session ospry::wavestream ospry::logging ospry::decoding)

  # The viewer program.
  function(ospry_ui_after_library)
    add_executable(Ospry ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
    target_link_libraries(Ospry PRIVATE ospry::ui)
  endfunction()
endif()
