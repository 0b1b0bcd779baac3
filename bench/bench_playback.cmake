# Synchronised play through the session against one plain-libavcodec decoder
# per channel on threads, or in processes, of their own, paced alike, side by
# side.
if(NOT TARGET PkgConfig::FFMPEG)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
endif()
add_executable(playback_bench ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp)
target_include_directories(playback_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(playback_bench PRIVATE ospry::session ospry::writer ospry::mediawriter PkgConfig::FFMPEG
  benchmark::benchmark benchmark::benchmark_main)
