# Fails when python/zirori/_report_table.py is not what the tool's report
# table gives. cmake -DGENERATOR=... -DOUTPUT=... -DCHECKED_IN=... -P report_table_check.cmake
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${CHECKED_IN} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  execute_process(COMMAND diff -u ${CHECKED_IN} ${OUTPUT})
  message(FATAL_ERROR "${CHECKED_IN} is stale: the report table changed. Regenerate it with\n"
                      "  ${GENERATOR} ${CHECKED_IN}")
endif()
