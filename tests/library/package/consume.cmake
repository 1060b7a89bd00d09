# One step of the package test, run with cmake -P:
#   STEP=install     installs BUILD_DIR into PREFIX and checks that INSTALLED exist
#   STEP=cmake       builds the consumer in SOURCE with find_package against PREFIX
#   STEP=pkg-config  compiles it with the flags pkg-config gives for PREFIX
# The two build steps then run the consumer (under EMULATOR when set) with
# the TRANSPORT module where the loader finds it, and match its output
# against EXPECTED. Any failure, and any warning while building, fails the step.
cmake_minimum_required(VERSION 3.25)

# Runs a command; fails with its output when it fails or warns.
function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE ";" " " command "${ARGN}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  if(output MATCHES "[Ww]arning")
    message(FATAL_ERROR "warned: ${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  foreach(file IN LISTS INSTALLED)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "not installed: ${PREFIX}/${file}")
    endif()
  endforeach()
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# STEP=tool: the installed zirori, started from its prefix, binds the
# installed simulated printer with a state file in WORK, and with --device
# the installed device transport (a loopback port where nothing listens) or,
# on Windows, says that there is none.
if(STEP STREQUAL "tool")
  if(WINDOWS)
    set(tool ${PREFIX}/bin/zirori${SUFFIX})
    set(transport ${PREFIX}/bin/ZiRori/transports/sim/TUMONIO.DLL)
    set(state Z:${WORK}/state.json)  # the Windows name of the file under Wine
  else()
    set(tool ${PREFIX}/bin/zirori)
    set(transport ${PREFIX}/lib/ZiRori/transports/sim/libtumonio.so)
    set(state ${WORK}/state.json)
  endif()
  foreach(file ${tool} ${transport})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  run_checked(${CMAKE_COMMAND} -E env ZIRORI_SIM_STATE=${state} ${EMULATOR} ${tool} --sim --json status)
  if(NOT output MATCHES "\"class\": \"Class1\"")
    message(FATAL_ERROR "the installed tool printed\n${output}")
  endif()
  message(STATUS "${output}")
  execute_process(COMMAND ${EMULATOR} ${tool} --device --port IP_127.0.0.1:1 status
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE said)
  set(wanted "IP_127.0.0.1:1 \\(tcp://127.0.0.1:1\\): connection refused")
  if(NOT result EQUAL 1 OR NOT said MATCHES "${wanted}")
    message(FATAL_ERROR "the installed tool with --device exited with ${result} and said\n${said}")
  endif()
  message(STATUS "${said}")
  return()
endif()
set(library_path "")
if(STEP STREQUAL "cmake")
  set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release)
  if(TOOLCHAIN)
    # A cross toolchain confines package searches to its own root, so the
    # package folder is named directly.
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DZiRori_DIR=${PREFIX}/lib/cmake/ZiRori)
  else()
    list(APPEND configure -DCMAKE_PREFIX_PATH=${PREFIX})
  endif()
  run_checked(${configure})
  run_checked(${CMAKE_COMMAND} --build ${WORK})
elseif(STEP STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/lib/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  run_checked(${PKG_CONFIG} --cflags --libs ZiRori)
  separate_arguments(flags UNIX_COMMAND "${output}")
  run_checked(${C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror ${SOURCE}/consumer.c ${flags}
              -o ${WORK}/consumer${SUFFIX})
  # Nothing records where the library is: the loader is told.
  set(library_path ${PREFIX}/lib)
  if(WINDOWS)
    file(COPY ${PREFIX}/bin/ZiRori.dll DESTINATION ${WORK})
  endif()
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()

if(WINDOWS)
  file(COPY ${TRANSPORT} DESTINATION ${WORK})
  set(run ${EMULATOR} ${WORK}/consumer${SUFFIX})
else()
  get_filename_component(transport_dir ${TRANSPORT} DIRECTORY)
  list(APPEND library_path ${transport_dir})
  string(REPLACE ";" ":" library_path "${library_path}")
  set(run ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_path} ${WORK}/consumer${SUFFIX})
endif()
run_checked(${run})
if(NOT output MATCHES "${EXPECTED}")
  message(FATAL_ERROR "the consumer printed\n${output}\nexpected: ${EXPECTED}")
endif()
message(STATUS "${output}")
