# The dialog side of the viewer's user interface: the authentication and video
# information dialogs, About, the help document and its resource, snapshots.
list(APPEND OSPRY_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/U_SourceAuthentication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/F_Authenticate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/U_MainThreadCalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/F_VideoInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/F_About.cpp
  ${CMAKE_CURRENT_LIST_DIR}/U_HelpDocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/U_Snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/U_KeyHook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/F_FullScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fra_PlayControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.qrc
)
# The main window's dialog side sits on the playback session, as the window does.
if(TARGET ospry::session)
  list(APPEND OSPRY_UI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/F_MainDialogs.cpp)
endif()
list(APPEND OSPRY_UI_LIBS ospry::container ospry::sources ospry::playback ospry::wavestream ospry::render ospry::drawyuv ospry::platform)

# Desktop integration: the menu entry (so the viewer can be chosen to open MPEG
# files, clip files and packages), its icon and the clip file type.
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/ospry.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/ospry.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/ospry-mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
