# Runs one share of a QtTest program's test functions and data rows, so that a heavy program runs
# as several ctest entries side by side, each well inside the time limits on a busy machine.
# The rows are listed by the program itself (-datatags), so a function or row added later lands in
# a share without any list here. Called as
#   cmake -DPROGRAM=<test program> -DSHARD=<1..SHARDS> -DSHARDS=<n> -P test_shard.cmake
# Its test, test_shard_test.cmake, runs it over a stand-in program.
execute_process(COMMAND ${PROGRAM} -datatags OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -datatags failed: ${listed}")
endif()
# A CMake list cuts an item at ";" and joins items across an unmatched "[" or "]": a tag holding
# one would run rows that do not exist and leave others unrun. Those characters travel as control
# characters no tag holds, and come back as the command is written.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
string(REPLACE ";" "${semicolon}" listing "${listing}")
string(REPLACE "[" "${open_bracket}" listing "${listing}")
string(REPLACE "]" "${close_bracket}" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# The rows of one function go to the shares in turn, and each function starts one share further
# on: the heavy rows of a table (its largest fixture, say) do not all land in one share.
set(picked)
set(function_index -1)
set(previous_function "")
foreach(line IN LISTS lines)
  # "Class function" or "Class function tag words"
  if(NOT line MATCHES "^[^ ]+ ([^ ]+)( (.*))?$")
    continue()
  endif()
  set(function "${CMAKE_MATCH_1}")
  set(item "${function}")
  # Compared as text: a tag "0" or "off" is a row, not a false condition.
  if(NOT "${CMAKE_MATCH_3}" STREQUAL "")
    set(item "${function}:${CMAKE_MATCH_3}")
  endif()
  if(NOT function STREQUAL previous_function)
    math(EXPR function_index "${function_index} + 1")
    set(row 0)
    set(previous_function "${function}")
  endif()
  math(EXPR share "(${function_index} + ${row}) % ${SHARDS} + 1")
  if(share EQUAL SHARD)
    list(APPEND picked "${item}")
  endif()
  math(EXPR row "${row} + 1")
endforeach()
# A share that runs nothing would pass with its rows unrun: too many shares for the program, or a
# listing that says nothing.
if(NOT picked)
  message(FATAL_ERROR "${PROGRAM}: share ${SHARD} of ${SHARDS} has no rows; give the program fewer shares")
endif()
# Each item is written as a bracket argument, which holds any text as it is.
set(command "execute_process(COMMAND [==[${PROGRAM}]==]")
foreach(item IN LISTS picked)
  string(REPLACE "${semicolon}" ";" item "${item}")
  string(REPLACE "${open_bracket}" "[" item "${item}")
  string(REPLACE "${close_bracket}" "]" item "${item}")
  set(level "=")
  while(item MATCHES "]${level}]")
    string(APPEND level "=")
  endwhile()
  string(APPEND command " [${level}[${item}]${level}]")
endforeach()
string(APPEND command " RESULT_VARIABLE result)")
cmake_language(EVAL CODE "${command}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} (share ${SHARD} of ${SHARDS}) failed: ${result}")
endif()
