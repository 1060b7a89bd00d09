# Fails when the i686 export table and ZiRori.def disagree on anything but
# the decorations: every line but the comments must be the same once each
# NAME@BYTES is read as NAME, and every exported name must carry its
# decoration. The byte counts themselves are checked where they are used:
# the i686 DLL links only when each decorated name is a function of the
# library, and the C99 header check links every name through the import
# library with the decoration its declaration gives.
#   cmake -DPLAIN=ZiRori.def -DDECORATED=ZiRori-i686.def -P check_decorated_table.cmake
cmake_minimum_required(VERSION 3.25)
foreach(table PLAIN DECORATED)
  # Comments start with ';', which would also split the list.
  file(STRINGS ${${table}} ${table}_lines REGEX "^[^;]")
endforeach()
list(LENGTH PLAIN_lines plain_count)
list(LENGTH DECORATED_lines decorated_count)
if(NOT plain_count EQUAL decorated_count OR plain_count LESS 3)
  message(FATAL_ERROR "ZiRori.def has ${plain_count} lines besides comments, the i686 table ${decorated_count}")
endif()
math(EXPR last "${plain_count} - 1")
set(exports 0)
foreach(i RANGE ${last})
  list(GET PLAIN_lines ${i} plain)
  list(GET DECORATED_lines ${i} decorated)
  # A decoration follows a name directly; an ordinal stands after a space.
  string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" undecorated "${decorated}")
  if(NOT undecorated STREQUAL plain)
    message(FATAL_ERROR "the tables differ:\n  ZiRori.def:  ${plain}\n  i686 table:  ${decorated}")
  endif()
  if(plain MATCHES "[ \t]@[0-9]+$")
    if(NOT decorated MATCHES "^[ \t]*[A-Za-z0-9_]+@[0-9]+([ \t]*=[ \t]*[A-Za-z0-9_]+@[0-9]+)?[ \t]+@[0-9]+$")
      message(FATAL_ERROR "an export without its decoration: ${decorated}")
    endif()
    math(EXPR exports "${exports} + 1")
  endif()
endforeach()
message(STATUS "the i686 table says what ZiRori.def says in all ${plain_count} lines, ${exports} of them exports")
