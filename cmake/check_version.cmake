# quorvane_check_version(FILE VARIABLE)
#
# Reads the version text from FILE (resources/version.txt: one line) and sets
# VARIABLE to it. The one form a version takes everywhere is
# major.minor.build[.revision], decimal, major and minor at most 255, build
# and revision at most 65535: what Windows' FILEVERSION holds and an
# installer's product version compares, and what the host's updates compare
# number by number. Anything else stops the configuration with
# "FILE:LINE: rule".
#
# quorvane_check_version_text(TEXT WHERE) checks a text made elsewhere;
# WHERE begins the message.
#
# As a script, for one file:
#   cmake -DQUORVANE_VERSION_FILE=FILE -P cmake/check_version.cmake

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.21)
endif()

function(quorvane_check_version_text text where)
    set(form "a version is major.minor.build or major.minor.build.revision, in decimal digits")
    if(NOT text MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(\\.([0-9]+))?$")
        message(FATAL_ERROR "${where}: \"${text}\" is not a version: ${form}")
    endif()
    set(numbers "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
    if(NOT CMAKE_MATCH_5 STREQUAL "")
        list(APPEND numbers "${CMAKE_MATCH_5}")
    endif()
    set(names major minor build revision)
    set(limits 255 255 65535 65535)
    foreach(index RANGE 0 3)
        list(LENGTH numbers count)
        if(index EQUAL count)
            break()
        endif()
        list(GET numbers ${index} number)
        list(GET names ${index} name)
        list(GET limits ${index} limit)
        # A leading zero would give one version two texts.
        if(number MATCHES "^0.")
            message(FATAL_ERROR "${where}: \"${text}\": the ${name} number ${number} has a leading zero")
        endif()
        string(LENGTH "${number}" digits)
        if(digits GREATER 5 OR number GREATER limit)
            message(FATAL_ERROR "${where}: \"${text}\": the ${name} number ${number} is above ${limit}, "
                "the most that Windows' file version holds")
        endif()
    endforeach()
endfunction()

function(quorvane_check_version file variable)
    file(READ "${file}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    if(content STREQUAL "" OR content STREQUAL "\n")
        message(FATAL_ERROR "${file}:1: the file is empty: it holds the version, one line")
    endif()
    string(FIND "${content}" "\n" end)
    if(end EQUAL -1)
        set(text "${content}")
    else()
        string(SUBSTRING "${content}" 0 ${end} text)
        math(EXPR rest_start "${end} + 1")
        string(SUBSTRING "${content}" ${rest_start} -1 rest)
        if(NOT rest MATCHES "^\n*$")
            message(FATAL_ERROR "${file}:2: a second line: the file holds the version, one line")
        endif()
    endif()
    quorvane_check_version_text("${text}" "${file}:1")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT DEFINED QUORVANE_VERSION_FILE)
        message(FATAL_ERROR "usage: cmake -DQUORVANE_VERSION_FILE=FILE -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    quorvane_check_version("${QUORVANE_VERSION_FILE}" version)
    message(STATUS "${QUORVANE_VERSION_FILE}: version ${version}")
endif()
