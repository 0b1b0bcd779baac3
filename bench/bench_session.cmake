# Seeks, the first picture and backward play's memory through the session,
# each against its reference measured in the same run (see session_bench.cpp).
if(NOT TARGET PkgConfig::FFMPEG)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
endif()
add_executable(session_bench ${CMAKE_CURRENT_LIST_DIR}/session_bench.cpp)
target_include_directories(session_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(session_bench PRIVATE ospry::session ospry::writer ospry::mediawriter PkgConfig::FFMPEG
  benchmark::benchmark)
