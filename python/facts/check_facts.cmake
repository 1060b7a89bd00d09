# Runs the generator and compares its output with the checked-in module
# (MODE=check), or rewrites the module (MODE=write).
#   cmake -DGENERATOR=... -DMODULE=python/zirori/_facts.py -DSCRATCH=... -DREWRITE="..." -DMODE=check -P check_facts.cmake
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${SCRATCH} RESULT_VARIABLE written)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${written})")
endif()
if(MODE STREQUAL "write")
  file(COPY_FILE ${SCRATCH} ${MODULE})
  message(STATUS "wrote ${MODULE}")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${MODULE} ${SCRATCH} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  execute_process(COMMAND diff -u ${MODULE} ${SCRATCH})
  message(FATAL_ERROR "${MODULE} is not what the headers give (diff above); rewrite it with\n  ${REWRITE}\nand commit it")
endif()
