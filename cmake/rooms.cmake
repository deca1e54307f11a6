# The rooms of src/ in their order, lowest first, as src/README.md writes
# them on its line "Order, lowest first: ...".

# Sets `variable` to the rooms listed in `readme`; stops with an error when
# the line is missing.
function(quorvane_read_rooms readme variable)
    file(STRINGS "${readme}" _lines REGEX "^Order, lowest first: ")
    list(LENGTH _lines _count)
    if(NOT _count EQUAL 1)
        message(FATAL_ERROR "${readme}: no single line \"Order, lowest first: ...\"")
    endif()
    string(REGEX REPLACE "^Order, lowest first: *" "" _rooms "${_lines}")
    string(STRIP "${_rooms}" _rooms)
    string(REGEX REPLACE " +" ";" _rooms "${_rooms}")
    set(${variable} ${_rooms} PARENT_SCOPE)
endfunction()

# Checks every source and header under `source_dir` against `rooms`: each
# file lies in a room's folder, and each `#include "room/..."` names its own
# room or one before it. Sets `variable` to the faults found, one
# "path:line: what" each (empty: none).
function(quorvane_check_rooms source_dir rooms variable)
    set(_faults)
    file(GLOB_RECURSE _files RELATIVE "${source_dir}" "${source_dir}/*.h" "${source_dir}/*.c"
        "${source_dir}/*.cpp")
    list(SORT _files)
    foreach(_file ${_files})
        string(REGEX MATCH "^[^/]+" _room "${_file}")
        list(FIND rooms "${_room}" _rank)
        if(_rank EQUAL -1 OR _room STREQUAL _file)
            list(APPEND _faults "${_file}: not in a room's folder")
            continue()
        endif()
        # One list element per line: the characters a CMake list treats
        # specially are of no use here.
        file(READ "${source_dir}/${_file}" _text)
        string(REGEX REPLACE "[][;\\]" " " _text "${_text}")
        string(REPLACE "\n" ";" _lines "${_text}")
        set(_number 0)
        foreach(_line IN LISTS _lines)
            math(EXPR _number "${_number} + 1")
            if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([A-Za-z0-9_]+)/")
                continue()
            endif()
            set(_included "${CMAKE_MATCH_1}")
            list(FIND rooms "${_included}" _included_rank)
            if(_included_rank GREATER _rank)
                list(APPEND _faults "${_file}:${_number}: ${_room} includes ${_included}, a room above it")
            endif()
        endforeach()
    endforeach()
    set(${variable} "${_faults}" PARENT_SCOPE)
endfunction()
