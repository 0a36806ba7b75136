# Fails unless every library the statement worker loads, its libraries' own included, is one of the
# allowed ones. The worker is started again after every statement that was ended and a statement
# waits for that start, so it loads the database, text and runtime libraries and no more.
# Run as: cmake -DWORKER=<program> -P sql_worker_libraries.cmake
cmake_minimum_required(VERSION 3.20)
set(allowed linux-vdso ld-linux-x86-64 ld-linux-aarch64 libsqlite3 libicuuc libicudata libstdc++ libm libgcc_s libc)

find_program(LDD ldd REQUIRED)
execute_process(COMMAND ${LDD} ${WORKER} OUTPUT_VARIABLE loaded RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd could not list what ${WORKER} loads")
endif()
string(REPLACE "\n" ";" lines "${loaded}")
set(seen "")
set(unexpected "")
foreach(line IN LISTS lines)
  # "libsqlite3.so.0 => /lib/…" or "/lib64/ld-linux-x86-64.so.2 (0x…)": the file's name up to ".so".
  if(line MATCHES "^[ \t]*([^ \t]+)")
    get_filename_component(file "${CMAKE_MATCH_1}" NAME)
    string(REGEX REPLACE "\\.so.*$" "" name "${file}")
    list(APPEND seen ${name})
    if(NOT name IN_LIST allowed)
      list(APPEND unexpected ${file})
    endif()
  endif()
endforeach()
if(NOT "libc" IN_LIST seen)
  message(FATAL_ERROR "the list of what ${WORKER} loads was not read:\n${loaded}")
endif()
if(unexpected)
  message(FATAL_ERROR "the statement worker loads libraries it must not: ${unexpected}")
endif()
message(STATUS "the statement worker loads only: ${seen}")
