# ospry-clip export: one channel to an MP4 file, packets copied.
pkg_check_modules(EXPORT_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
target_sources(ospry-clip PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Cmd_Export.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ClipExport.cpp)
target_link_libraries(ospry-clip PRIVATE ospry::sources ospry::container PkgConfig::EXPORT_FFMPEG)
