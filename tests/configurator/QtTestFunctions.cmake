# Each test function of a Qt Test program as a ctest test of its own, taken from the program's
# own -functions output, so that a function added to a program runs without being named here.
#
#   rd6_add_qt_test_functions(<target> [PREFIX <test name prefix>] [ONLY <function>...]
#                             [EXCEPT <function>...] [NUMBER_FROM <n>]
#                             [COMMAND_PREFIX <argument>...] [PROPERTIES <name> <value>...])
#
# After each link the program lists its functions (on the offscreen platform) into
# <target>.functions in its build directory; a program that cannot list them fails the build
# (the program counts as not built, so the next build tries again). ctest reads the list
# (TEST_INCLUDE_FILES) and adds the test <PREFIX><function> (PREFIX defaults to "<target>.") that
# runs "<COMMAND_PREFIX...> <program> <function>" with the PROPERTIES given. Without the list
# (the program was not built) it adds <target>_NOT_BUILT, which fails.
#
# ONLY adds just the functions named, EXCEPT every function but those named. A function named
# there that the program does not have still gets its test, which then fails (Qt Test refuses an
# unknown function), so a renamed function cannot drop out unseen. In COMMAND_PREFIX and
# PROPERTIES, @NUMBER@ stands for NUMBER_FROM (default 1) plus the function's place among the
# tests of this call: a loopback address per function, say.
#
# The program lists its functions the way the first call's tests run it (behind its
# COMMAND_PREFIX: a program that needs rd6emu around it gets it). Run as a script (cmake
# -DRD6_QT_LIST_COMMAND=<file setting RD6_QT_COMMAND> -DRD6_QT_FUNCTIONS=<list> -P
# QtTestFunctions.cmake), this file writes the list.

if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE "${RD6_QT_FUNCTIONS}")
  include("${RD6_QT_LIST_COMMAND}")  # sets RD6_QT_COMMAND
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND ${RD6_QT_COMMAND} -functions RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors TIMEOUT 120)
  list(JOIN RD6_QT_COMMAND " " RD6_QT_PROGRAM)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${RD6_QT_PROGRAM} -functions failed (${result}):\n${output}${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${output}")
  set(functions "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
      string(APPEND functions "${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${RD6_QT_PROGRAM} -functions printed a line that names no function: \"${line}\"")
    endif()
  endforeach()
  if(functions STREQUAL "")
    message(FATAL_ERROR "${RD6_QT_PROGRAM} -functions listed no test function:\n${errors}")
  endif()
  file(WRITE "${RD6_QT_FUNCTIONS}.new" "${functions}")
  file(RENAME "${RD6_QT_FUNCTIONS}.new" "${RD6_QT_FUNCTIONS}")
  return()
endif()

set(RD6_QT_TEST_FUNCTIONS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# One argument as a quoted argument of the generated ctest file, @NUMBER@ and @FUNCTION@ made
# references to the generated loop's variables. Generator expressions stay: file(GENERATE)
# resolves them.
function(rd6_qt_test_argument out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "$" "\\$" value "${value}")
  string(REPLACE "\\$<" "$<" value "${value}")
  string(REPLACE "@NUMBER@" "\${_rd6_number}" value "${value}")
  string(REPLACE "@FUNCTION@" "\${_rd6_function}" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(rd6_add_qt_test_functions target)
  # Arguments are read one by one (ARGV<n>), not as a list, so that a value holding ";" (an
  # ENVIRONMENT of several variables) reaches the test as it was given.
  set(keywords PREFIX NUMBER_FROM ONLY EXCEPT COMMAND_PREFIX PROPERTIES)
  foreach(keyword IN LISTS keywords)
    set(arg_${keyword} "")
    set(given_${keyword} FALSE)
  endforeach()
  set(keyword "")
  set(at 1)
  while(at LESS ARGC)
    set(value "${ARGV${at}}")
    list(FIND keywords "${value}" found)
    if(NOT found EQUAL -1)
      set(keyword ${value})
      set(given_${keyword} TRUE)
    elseif(keyword STREQUAL "")
      message(FATAL_ERROR "rd6_add_qt_test_functions(${target}): \"${value}\" follows no keyword")
    elseif(keyword STREQUAL "PREFIX" OR keyword STREQUAL "NUMBER_FROM")
      set(arg_${keyword} "${value}")
    else()
      rd6_qt_test_argument(quoted "${value}")
      string(APPEND arg_${keyword} " ${quoted}")
    endif()
    math(EXPR at "${at} + 1")
  endwhile()
  if(given_ONLY AND given_EXCEPT)
    message(FATAL_ERROR "rd6_add_qt_test_functions(${target}): ONLY and EXCEPT together")
  endif()
  if(NOT given_PREFIX)
    set(arg_PREFIX "${target}.")
  endif()
  if(NOT given_NUMBER_FROM)
    set(arg_NUMBER_FROM 1)
  endif()

  set(list "${CMAKE_CURRENT_BINARY_DIR}/${target}.functions")
  rd6_qt_test_argument(list_text "${list}")
  rd6_qt_test_argument(test "${arg_PREFIX}@FUNCTION@")
  rd6_qt_test_argument(program "$<TARGET_FILE:${target}>")
  set(properties "")
  if(given_PROPERTIES)
    set(properties "set_tests_properties(\"\${_rd6_test}\" PROPERTIES${arg_PROPERTIES})")
  endif()
  # The first call for a program lists its functions after each link; without the list ctest
  # shows the program as not built.
  set(not_built "")
  get_target_property(listed ${target} RD6_QT_FUNCTIONS_LISTED)
  if(NOT listed)
    set(list_command "${CMAKE_CURRENT_BINARY_DIR}/${target}.list-command.cmake")
    file(GENERATE OUTPUT "${list_command}"
         CONTENT "set(_rd6_number ${arg_NUMBER_FROM})\nset(RD6_QT_COMMAND${arg_COMMAND_PREFIX} ${program})\n")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DRD6_QT_LIST_COMMAND=${list_command} -DRD6_QT_FUNCTIONS=${list}
              -P ${RD6_QT_TEST_FUNCTIONS_SCRIPT}
      COMMENT "Listing the test functions of ${target}" VERBATIM)
    set_target_properties(${target} PROPERTIES RD6_QT_FUNCTIONS_LISTED TRUE)
    set(not_built "
  set(_rd6_test ${target}_NOT_BUILT)
  add_test(\"\${_rd6_test}\" \"\${_rd6_test}\")
  ${properties}")
  endif()
  if(given_ONLY)
    set(select "  set(_rd6_selected${arg_ONLY})")
  else()
    # Every function but the excepted ones, then the excepted ones the program lacks.
    set(select "  set(_rd6_selected)
  set(_rd6_except${arg_EXCEPT})
  foreach(_rd6_function IN LISTS _rd6_functions)
    list(FIND _rd6_except \"\${_rd6_function}\" _rd6_at)
    if(_rd6_at EQUAL -1)
      list(APPEND _rd6_selected \"\${_rd6_function}\")
    endif()
  endforeach()
  foreach(_rd6_function IN LISTS _rd6_except)
    list(FIND _rd6_functions \"\${_rd6_function}\" _rd6_at)
    if(_rd6_at EQUAL -1)
      list(APPEND _rd6_selected \"\${_rd6_function}\")
    endif()
  endforeach()")
  endif()

  # ctest reads this with no policies set: list(FIND) rather than IN_LIST.
  set(content "set(_rd6_number ${arg_NUMBER_FROM})
if(NOT EXISTS ${list_text})${not_built}
else()
  file(STRINGS ${list_text} _rd6_functions)
${select}
  foreach(_rd6_function IN LISTS _rd6_selected)
    set(_rd6_test ${test})
    add_test(\"\${_rd6_test}\"${arg_COMMAND_PREFIX} ${program} \"\${_rd6_function}\")
    ${properties}
    math(EXPR _rd6_number \"\${_rd6_number} + 1\")
  endforeach()
endif()
")
  get_property(calls DIRECTORY PROPERTY RD6_QT_TEST_FUNCTION_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(DIRECTORY PROPERTY RD6_QT_TEST_FUNCTION_CALLS ${calls})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.tests-${calls}.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
