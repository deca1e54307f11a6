# Every include under src/ keeps to the order of src/README.md, and the
# check itself catches what it is there for.
#
#   cmake -DQUORVANE_SOURCE_DIR=DIR -DWORK_DIR=DIR -P room_order_test.cmake
cmake_minimum_required(VERSION 3.21)
include(${QUORVANE_SOURCE_DIR}/cmake/rooms.cmake)

set(failures 0)
function(fail text)
    message(SEND_ERROR "${text}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
endfunction()

quorvane_read_rooms(${QUORVANE_SOURCE_DIR}/src/README.md rooms)
quorvane_check_rooms(${QUORVANE_SOURCE_DIR}/src "${rooms}" faults)
foreach(fault IN LISTS faults)
    fail("src/${fault}")
endforeach()

# A small tree with the order "low high": each case is a file and its text,
# and the fault the check must report ("" for none); @S@ stands for a
# semicolon and @B@ and @E@ for brackets, which a CMake list would take.
set(cases
    "low/a.h|#include \"low/b.h\"|"
    "high/a.cpp|#include \"low/a.h\"|"
    "high/posix/a.cpp|  #  include \"high/a.h\"|"
    "low/c.cpp|#include <vector>|"
    "low/d.cpp|#include \"high/a.h\"|low/d.cpp:2: low includes high, a room above it"
    "low/d.cpp|int a@B@2@E@ = {1@S@ 2}@S@\n#include \"high/a.h\"|low/d.cpp:3: low includes high, a room above it"
    "low/e.h|#include <high/a.h>|low/e.h:2: low includes high, a room above it"
    "other/f.h|#include \"low/a.h\"|other/f.h: not in a room's folder"
    "g.h|// no room|g.h: not in a room's folder")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 file)
    list(GET parts 1 text)
    list(LENGTH parts count)
    set(expected "")
    if(count GREATER 2)
        list(GET parts 2 expected)
    endif()
    set(tree ${WORK_DIR}/tree)
    file(REMOVE_RECURSE ${tree})
    string(REPLACE "@S@" ";" content "${text}")
    string(REPLACE "@B@" "[" content "${content}")
    string(REPLACE "@E@" "]" content "${content}")
    file(WRITE ${tree}/${file} "// the case's file\n${content}\n")
    quorvane_check_rooms(${tree} "low;high" found)
    if(NOT "${found}" STREQUAL "${expected}")
        fail("${file} holding '${text}': found '${found}', expected '${expected}'")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} failure(s)")
endif()
