# The configure-time conversion of the update key: a P-256 public key becomes
# the same bytes every time, in the verifier's form of each system (also from
# a key written with a compressed point); any other file stops with a message
# that says what is wrong.
#
#   cmake -DQUORVANE_SOURCE_DIR=DIR -DWORK_DIR=DIR -P update_key_test.cmake
# (The script also runs itself with -DCONVERT=PEM -DAS_WINDOWS=ON|OFF, inside
# the folder the conversion writes to.)
cmake_minimum_required(VERSION 3.21)

if(DEFINED CONVERT)
    set(WIN32 ${AS_WINDOWS})
    include(${QUORVANE_SOURCE_DIR}/cmake/update_key.cmake)
    quorvane_update_key_source(key "${CONVERT}" source)
    return()
endif()

set(failures 0)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(fail text)
    message(SEND_ERROR "${text}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
endfunction()

# Converts PEM as Windows (ON) or Linux (OFF) would, in a folder of its own
# named CASE; sets rc, output (CMake's wrapping of long messages undone) and
# generated (the source written, empty when none) in the caller.
function(convert case pem windows)
    set(folder ${WORK_DIR}/${case})
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND ${CMAKE_COMMAND} -DQUORVANE_SOURCE_DIR=${QUORVANE_SOURCE_DIR}
                            -DCONVERT=${pem} -DAS_WINDOWS=${windows} -P ${CMAKE_CURRENT_LIST_FILE}
        WORKING_DIRECTORY ${folder} RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
    string(REGEX REPLACE "\n +" " " text "${text}")
    set(generated "")
    if(EXISTS ${folder}/update_keys/key.cpp)
        file(READ ${folder}/update_keys/key.cpp generated)
    endif()
    set(rc ${code} PARENT_SCOPE)
    set(output "${text}" PARENT_SCOPE)
    set(generated "${generated}" PARENT_SCOPE)
endfunction()

function(openssl)
    execute_process(COMMAND openssl ${ARGN} RESULT_VARIABLE code ERROR_VARIABLE error OUTPUT_QUIET)
    if(code)
        message(FATAL_ERROR "openssl ${ARGN}: ${error}")
    endif()
endfunction()

# "0x.., " for each byte of the hexadecimal text, as the generated source
# lists them.
function(byte_list hex variable)
    string(REGEX REPLACE "(..)" "0x\\1," list "${hex}")
    set(${variable} "{${list}}" PARENT_SCOPE)
endfunction()

set(key ${QUORVANE_SOURCE_DIR}/tests/keys/update-test-key.pub.pem)
openssl(ec -pubin -in ${key} -pubout -outform DER -out ${WORK_DIR}/key.der)
file(READ ${WORK_DIR}/key.der der HEX)
string(SUBSTRING "${der}" 54 128 point)
byte_list("${der}" linux_bytes)
byte_list("4543533120000000${point}" windows_bytes)

foreach(windows OFF ON)
    if(windows)
        set(expected "${windows_bytes}")
    else()
        set(expected "${linux_bytes}")
    endif()
    convert(plain-${windows} ${key} ${windows})
    string(FIND "${generated}" "${expected}" at)
    if(NOT rc EQUAL 0 OR at LESS 0)
        fail("the test key (Windows: ${windows}) did not give ${expected}: ${output}\n${generated}")
    endif()
    set(first "${generated}")
    convert(again-${windows} ${key} ${windows})
    if(NOT generated STREQUAL first)
        fail("the same key gave other bytes the second time (Windows: ${windows})")
    endif()
    string(FIND "${generated}" "${QUORVANE_SOURCE_DIR}" at)
    if(NOT at LESS 0)
        fail("the generated source names the key's folder")
    endif()
endforeach()

openssl(ec -pubin -in ${key} -pubout -conv_form compressed -out ${WORK_DIR}/compressed.pem)
convert(compressed ${WORK_DIR}/compressed.pem OFF)
string(FIND "${generated}" "${linux_bytes}" at)
if(NOT rc EQUAL 0 OR at LESS 0)
    fail("the key with a compressed point did not give the same bytes: ${output}")
endif()

convert(none "" OFF)
string(FIND "${generated}" "kBuiltInUpdateKey = {nullptr, 0};" at)
if(NOT rc EQUAL 0 OR at LESS 0)
    fail("no key file did not give an empty key: ${output}\n${generated}")
endif()

# Files that are no P-256 public key, and what the configuration says of each.
openssl(ecparam -name secp384r1 -genkey -noout -out ${WORK_DIR}/p384.pem)
openssl(ec -in ${WORK_DIR}/p384.pem -pubout -out ${WORK_DIR}/p384.pub.pem)
openssl(genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ${WORK_DIR}/rsa.pem)
openssl(pkey -in ${WORK_DIR}/rsa.pem -pubout -out ${WORK_DIR}/rsa.pub.pem)
file(WRITE ${WORK_DIR}/text.pem "not a key\n")
foreach(case
        "p384|${WORK_DIR}/p384.pub.pem|is not a P-256 (prime256v1) public key"
        "rsa|${WORK_DIR}/rsa.pub.pem|is not a P-256 (prime256v1) public key"
        "private|${QUORVANE_SOURCE_DIR}/tests/keys/update-test-key.pem|is not a PEM public key of an elliptic curve"
        "text|${WORK_DIR}/text.pem|is not a PEM public key of an elliptic curve"
        "missing|${WORK_DIR}/missing.pem|does not exist")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 pem)
    list(GET parts 2 message)
    convert(${name} ${pem} OFF)
    string(FIND "${output}" "The update key ${pem} ${message}" at)
    if(rc EQUAL 0 OR at LESS 0 OR NOT generated STREQUAL "")
        fail("${name}: expected \"${message}\" and no source, got exit code ${rc}: ${output}")
    endif()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} update key cases failed")
endif()
