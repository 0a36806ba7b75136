# The share script over a small stand-in for a QtTest program: every function and row the program
# lists runs in exactly one share, tags of any shape included; a share left without rows, a listing
# that fails or says nothing, a failing row and a crash each turn their share red. Called as
#   cmake -DSCRIPT=<test_shard.cmake> -DWORK=<empty folder> -P test_shard_test.cmake
if(NOT SCRIPT OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DSCRIPT=... -DWORK=... -P test_shard_test.cmake")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The stand-in: "-datatags" prints listing.txt, as QtTest lists "Class function [tag]"; otherwise it
# notes each argument it is given on a line of its own in ran.txt, and fails when one is named in
# failing.txt, or crashes when one is named in crashing.txt.
set(program "${WORK}/stand_in")
file(WRITE "${program}" [=[#!/bin/sh
here=$(dirname "$0")
if [ "$1" = "-datatags" ]; then
  cat "$here/listing.txt"
  exit "$(cat "$here/listing_status.txt" 2>/dev/null || echo 0)"
fi
status=0
for item in "$@"; do
  printf '%s\n' "$item" >> "$here/ran.txt"
  if grep -qxF -- "$item" "$here/failing.txt" 2>/dev/null; then status=1; fi
  if grep -qxF -- "$item" "$here/crashing.txt" 2>/dev/null; then kill -SEGV $$; fi
done
exit $status
]=])
file(CHMOD "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(failures 0)
# Notes a failed expectation of the case under way; the script fails at its end.
function(fail_case what)
  message(SEND_ERROR "${case}: ${what}")
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

# The lines of a file in byte order.
function(sorted_lines file out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C sort "${file}" OUTPUT_VARIABLE lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Runs every share of `shards` over the listing; `ok_shares` gets the shares that passed, `ran`
# the items run, one per line, in order.
function(run_shares listing shards)
  file(WRITE "${WORK}/listing.txt" "${listing}")
  file(REMOVE "${WORK}/ran.txt")
  set(passed)
  foreach(share RANGE 1 ${shards})
    execute_process(COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DSHARD=${share} -DSHARDS=${shards}
                            -P ${SCRIPT}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
      list(APPEND passed ${share})
    endif()
  endforeach()
  set(ran "")
  if(EXISTS "${WORK}/ran.txt")
    file(READ "${WORK}/ran.txt" ran)
  endif()
  set(ok_shares "${passed}" PARENT_SCOPE)
  set(ran "${ran}" PARENT_SCOPE)
endfunction()

# A listing of functions with and without rows, tags with spaces, brackets, a semicolon, a colon,
# a backslash and one that reads as false; each item as the program is asked to run it.
set(listing [=[Stand first
Stand table plain
Stand table two words
Stand table [open
Stand table a;b
Stand table x:y
Stand table back\slash
Stand table 0
Stand table ]==]
Stand second
Stand other one
Stand other two
Stand last
]=])
set(items [=[first
table:plain
table:two words
table:[open
table:a;b
table:x:y
table:back\slash
table:0
table:]==]
second
other:one
other:two
last
]=])

file(WRITE "${WORK}/items.txt" "${items}")
sorted_lines("${WORK}/items.txt" expected_items)
foreach(shards 1 2 3 5)
  set(case "${shards} shares")
  run_shares("${listing}" ${shards})
  set(all)
  foreach(share RANGE 1 ${shards})
    list(APPEND all ${share})
  endforeach()
  if(NOT "${ok_shares}" STREQUAL "${all}")
    fail_case("shares passed: ${ok_shares}")
  endif()
  # Each item once, none invented.
  set(ran_items "")
  if(EXISTS "${WORK}/ran.txt")
    sorted_lines("${WORK}/ran.txt" ran_items)
  endif()
  if(NOT ran_items STREQUAL expected_items)
    fail_case("ran\n${ran}")
  endif()
endforeach()

# More shares than items: a share that would run nothing is a mistake in the share count, not a pass.
set(case "share without rows")
run_shares("Stand first\nStand second\n" 3)
if(NOT "${ok_shares}" STREQUAL "1;2")
  fail_case("shares passed: ${ok_shares}")
endif()

# A program that lists nothing, or whose listing fails, has run nothing.
set(case "empty listing")
run_shares("" 2)
if(NOT "${ok_shares}" STREQUAL "")
  fail_case("shares passed: ${ok_shares}")
endif()
set(case "failed listing")
file(WRITE "${WORK}/listing_status.txt" "1")
run_shares("${listing}" 2)
file(REMOVE "${WORK}/listing_status.txt")
if(NOT "${ok_shares}" STREQUAL "")
  fail_case("shares passed: ${ok_shares}")
endif()

# A failing row fails its share, and so does a crash; the other share still passes.
foreach(kind failing crashing)
  foreach(item "table:two words" "second" "table:[open" [=[table:a;b]=])
    set(case "${kind} ${item}")
    file(WRITE "${WORK}/${kind}.txt" "${item}\n")
    run_shares("${listing}" 2)
    file(REMOVE "${WORK}/${kind}.txt")
    list(LENGTH ok_shares passed_count)
    if(NOT passed_count EQUAL 1)
      fail_case("shares passed: ${ok_shares}")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} expectation(s) failed")
endif()
message(STATUS "share script: every expectation held")
