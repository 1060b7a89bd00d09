# Header-only libraries of the distribution (CLI11, nlohmann/json, Boost) for every
# target. /usr/include itself must not reach the MinGW builds, which would
# then pick up glibc's headers: a folder of the build tree holds links to
# just the wanted folders, and only that folder is added, as a system
# folder (their warnings are not ours).
function(zirori_system_headers target)
  set(folder ${PROJECT_BINARY_DIR}/system-headers)
  foreach(name IN LISTS ARGN)
    if(NOT EXISTS /usr/include/${name})
      message(FATAL_ERROR "/usr/include/${name} is missing: run scripts/setup.sh (Debian packages libcli11-dev, nlohmann-json3-dev, libboost-dev)")
    endif()
    if(NOT EXISTS ${folder}/${name})
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK /usr/include/${name} ${folder}/${name} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} SYSTEM PRIVATE ${folder})
endfunction()
