target_sources(ospry-clip PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Cmd_Info.cpp ${CMAKE_CURRENT_SOURCE_DIR}/StreamSummary.cpp)
target_link_libraries(ospry-clip PRIVATE ospry::container ospry::sources ospry::vendorformat)
