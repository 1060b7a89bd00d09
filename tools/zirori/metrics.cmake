# `zirori metrics` and `zirori serve`: sources, the HTTP library and the
# status page built into the program. Included by CMakeLists.txt after the
# zirori target.
target_sources(zirori PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/metrics_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metrics_scrape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve_documents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve_head.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve_http.cpp)
if(WIN32)
  target_sources(zirori PRIVATE ${CMAKE_CURRENT_LIST_DIR}/serve_platform_windows.cpp)
else()
  target_sources(zirori PRIVATE ${CMAKE_CURRENT_LIST_DIR}/serve_platform_linux.cpp)
endif()

# The parts that make no library call, shared with their tests.
add_library(zirori_metrics STATIC
  ${CMAKE_CURRENT_LIST_DIR}/metrics_exposition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metrics_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metrics_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve_cache.cpp)
target_include_directories(zirori_metrics PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zirori_metrics PUBLIC zirori_host)
zirori_system_headers(zirori_metrics nlohmann)
target_include_directories(zirori_metrics SYSTEM PUBLIC ${PROJECT_BINARY_DIR}/system-headers)
target_link_libraries(zirori PRIVATE zirori_metrics zirori_settings)
# The port map's names, read by the device transport's own parser (Linux,
# where that transport is); its settings from the transport's public header.
target_include_directories(zirori_metrics PUBLIC ${PROJECT_SOURCE_DIR}/transports/device)
if(TARGET zirori_device_port_map)
  target_link_libraries(zirori_metrics PUBLIC zirori_device_port_map)
endif()

# Boost.Beast on Boost.Asio (Debian's libboost-dev), header-only on every
# target, with Winsock on Windows.
add_library(zirori_http INTERFACE)
zirori_system_headers(zirori boost)
target_compile_definitions(zirori_http INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  target_compile_definitions(zirori_http INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(zirori_http INTERFACE ws2_32 mswsock)
endif()
find_package(Threads REQUIRED)
target_link_libraries(zirori_http INTERFACE Threads::Threads)
target_link_libraries(zirori_metrics PUBLIC Threads::Threads)
target_link_libraries(zirori PRIVATE zirori_http)

set(zirori_page_dir ${CMAKE_CURRENT_LIST_DIR}/status_page)
set(zirori_page_source ${CMAKE_CURRENT_BINARY_DIR}/status_page_assets.cpp)
add_custom_command(OUTPUT ${zirori_page_source}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${zirori_page_source} -DPAGE_DIR=${zirori_page_dir}
          -P ${zirori_page_dir}/embed.cmake
  DEPENDS ${zirori_page_dir}/index.html ${zirori_page_dir}/status.js ${zirori_page_dir}/status.css
          ${zirori_page_dir}/embed.cmake
  COMMENT "Building the status page into zirori" VERBATIM)
target_sources(zirori PRIVATE ${zirori_page_source})
target_include_directories(zirori PRIVATE ${CMAKE_CURRENT_LIST_DIR})
