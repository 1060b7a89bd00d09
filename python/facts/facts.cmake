# python/zirori/_facts.py: the status table and the limits, generated from
# the library's headers and checked in, so that the package needs no CMake.
# The ctest python_facts fails when the checked-in copy is not current; the
# target python_facts rewrites it.
add_executable(zirori_python_facts ${CMAKE_CURRENT_LIST_DIR}/write_facts.cpp)
target_include_directories(zirori_python_facts PRIVATE ${PROJECT_SOURCE_DIR}/include)
set(facts_arguments -DGENERATOR=$<TARGET_FILE:zirori_python_facts>
  -DMODULE=${PROJECT_SOURCE_DIR}/python/zirori/_facts.py -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/_facts.py
  "-DREWRITE=cmake --build ${PROJECT_BINARY_DIR} --target python_facts")
add_test(NAME python_facts COMMAND ${CMAKE_COMMAND} ${facts_arguments} -DMODE=check
  -P ${CMAKE_CURRENT_LIST_DIR}/check_facts.cmake)
add_custom_target(python_facts COMMAND ${CMAKE_COMMAND} ${facts_arguments} -DMODE=write
  -P ${CMAKE_CURRENT_LIST_DIR}/check_facts.cmake VERBATIM)
