# The version's configure-time check: texts of the one form pass, every other
# text is refused with "FILE:LINE: rule", and a copy of the project whose
# resources/version.txt holds such a text does not configure.
#
#   cmake -DQUORVANE_SOURCE_DIR=DIR -DWORK_DIR=DIR -P version_checks_test.cmake
cmake_minimum_required(VERSION 3.21)

set(check ${QUORVANE_SOURCE_DIR}/cmake/check_version.cmake)
set(failures 0)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(fail text)
    message(SEND_ERROR "${text}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
endfunction()

# Runs COMMAND...; sets rc and output (stdout and stderr, CMake's wrapping of
# long messages undone) in the caller.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
    string(REGEX REPLACE "\n +" " " text "${text}")
    set(rc ${code} PARENT_SCOPE)
    set(output "${text}" PARENT_SCOPE)
endfunction()

# The file's bytes, `content` with \n for line ends; the check's verdict:
# "" for a pass, else the text its message must hold after "FILE:LINE: ".
set(cases
    "1.0.0.1\n|"
    "1.0.0|"
    "0.0.0.0\r\n|"
    "255.255.65535.65535\n\n|"
    "1.1.0-rc1\n|1: \"1.1.0-rc1\" is not a version"
    "1.300.0.1\n|1: \"1.300.0.1\": the minor number 300 is above 255"
    "1.0.70000.1\n|1: \"1.0.70000.1\": the build number 70000 is above 65535"
    "256.0.0\n|1: \"256.0.0\": the major number 256 is above 255"
    "1.0.0.65536\n|1: \"1.0.0.65536\": the revision number 65536 is above 65535"
    "1.0.0.99999999999999999999\n|1: \"1.0.0.99999999999999999999\": the revision number 99999999999999999999 is above 65535"
    "1.0\n|1: \"1.0\" is not a version"
    "1.0.0.0.1\n|1: \"1.0.0.0.1\" is not a version"
    "v1.0.0\n|1: \"v1.0.0\" is not a version"
    " 1.0.0\n|1: \" 1.0.0\" is not a version"
    "1.02.0\n|1: \"1.02.0\": the minor number 02 has a leading zero"
    "\n|1: the file is empty"
    "1.0.0\n2.0.0\n|2: a second line")
set(index 0)
foreach(case IN LISTS cases)
    string(FIND "${case}" "|" bar REVERSE)
    string(SUBSTRING "${case}" 0 ${bar} content)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${case}" ${after} -1 expected)
    string(REPLACE "\\n" "\n" content "${content}")
    string(REPLACE "\\r" "\r" content "${content}")
    set(file ${WORK_DIR}/version-${index}.txt)
    file(WRITE ${file} "${content}")
    run(${CMAKE_COMMAND} -DQUORVANE_VERSION_FILE=${file} -P ${check})
    if(expected STREQUAL "" AND NOT rc EQUAL 0)
        fail("case ${index}: the version was refused: ${output}")
    elseif(NOT expected STREQUAL "" AND rc EQUAL 0)
        fail("case ${index}: the version was taken, wanted \"${expected}\"")
    elseif(NOT expected STREQUAL "")
        string(FIND "${output}" "${file}:${expected}" at)
        if(at LESS 0)
            fail("case ${index}: wanted \"${file}:${expected}\", got: ${output}")
        endif()
    endif()
    math(EXPR index "${index} + 1")
endforeach()

# The project itself, copied, refuses to configure with each version that
# once got through; nothing of the build is needed for that.
set(tree ${WORK_DIR}/tree)
file(GLOB entries RELATIVE ${QUORVANE_SOURCE_DIR} ${QUORVANE_SOURCE_DIR}/*)
foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^(build|dist|\\.git)$")
        file(COPY ${QUORVANE_SOURCE_DIR}/${entry} DESTINATION ${tree})
    endif()
endforeach()
foreach(version 1.1.0-rc1 1.300.0.1 1.0.70000.1)
    file(WRITE ${tree}/resources/version.txt "${version}\n")
    file(REMOVE_RECURSE ${WORK_DIR}/build)
    run(${CMAKE_COMMAND} -S ${tree} -B ${WORK_DIR}/build -G Ninja -DQUORVANE_BUILD_TESTS=OFF)
    string(FIND "${output}" "${tree}/resources/version.txt:1: \"${version}\"" at)
    if(rc EQUAL 0)
        fail("${version}: the project configured")
    elseif(at LESS 0)
        fail("${version}: the configuration stopped without naming resources/version.txt:1: ${output}")
    endif()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} version checks failed")
endif()
message(STATUS "every version check held")
