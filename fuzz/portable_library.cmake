# The library's portable sources (everything but its platform load hooks) as
# a static library, for programs that link the library in and bind a
# transport function themselves: the fuzz targets and the benchmarks.
set(ZIRORI_IN_PROCESS_BINDING ${CMAKE_CURRENT_LIST_DIR}/in_process.cpp)

function(zirori_portable_library name)
  get_target_property(library_sources ZiRori SOURCES)
  get_target_property(library_dir ZiRori SOURCE_DIR)
  set(sources "")
  foreach(source IN LISTS library_sources)
    if(source MATCHES "\\.cpp$" AND NOT source MATCHES "platform_")
      if(NOT IS_ABSOLUTE ${source})
        set(source ${library_dir}/${source})
      endif()
      list(APPEND sources ${source})
    endif()
  endforeach()
  add_library(${name} STATIC ${sources} ${ZIRORI_IN_PROCESS_BINDING})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${library_dir})
  # As the shipped library is built: no exceptions, no RTTI.
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
endfunction()
