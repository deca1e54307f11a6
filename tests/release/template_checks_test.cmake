# The configure-time checks of the manifest templates: the repository's and
# the browser tests' templates pass; each broken template stops the check, and
# the project's configuration, with its own message naming file, line and rule.
#
#   cmake -DQUORVANE_SOURCE_DIR=DIR -DWORK_DIR=DIR -P template_checks_test.cmake
cmake_minimum_required(VERSION 3.21)

set(check ${QUORVANE_SOURCE_DIR}/cmake/check_templates.cmake)
set(good ${QUORVANE_SOURCE_DIR}/tests/e2e/templates)
set(failures 0)
file(REMOVE_RECURSE ${WORK_DIR})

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

function(expect_pass dir)
    run(${CMAKE_COMMAND} -DQUORVANE_TEMPLATE_DIR=${dir} -P ${check})
    if(NOT rc EQUAL 0)
        fail("the templates in ${dir} were refused: ${output}")
    endif()
    set(failures ${failures} PARENT_SCOPE)
endfunction()

# A copy of the good templates named CASE in which FILE has its first FROM
# replaced by TO, byte for byte (file(READ) as text would drop every CR); sets
# `dir` in the caller.
function(broken_copy case file from to)
    set(dir ${WORK_DIR}/${case})
    file(COPY ${good}/ DESTINATION ${dir})
    file(READ ${dir}/${file} hex HEX)
    string(HEX "${from}" from)
    string(HEX "${to}" to)
    string(REGEX MATCHALL ".." bytes "${hex}")
    string(REGEX MATCHALL ".." from_bytes "${from}")
    string(JOIN " " hex ${bytes})
    string(JOIN " " from ${from_bytes})
    string(FIND " ${hex} " " ${from} " at)
    if(at LESS 0)
        message(FATAL_ERROR "case ${case}: ${file} holds no ${from}")
    endif()
    string(LENGTH " ${from} " length)
    string(SUBSTRING " ${hex} " 0 ${at} before)
    math(EXPR after "${at} + ${length} - 1")
    string(SUBSTRING " ${hex} " ${after} -1 rest)
    string(REGEX MATCHALL ".." to_bytes "${to}")
    set(text "")
    foreach(byte IN LISTS before to_bytes rest)
        string(REGEX MATCHALL "[0-9a-f][0-9a-f]" pairs "${byte}")
        foreach(pair IN LISTS pairs)
            math(EXPR code "0x${pair}")
            string(ASCII ${code} character)
            string(APPEND text "${character}")
        endforeach()
    endforeach()
    file(WRITE ${dir}/${file} "${text}")
    set(dir ${dir} PARENT_SCOPE)
endfunction()

# The check refuses CASE's templates with "FILE:EXPECTED" (EXPECTED begins
# with the line).
function(expect_refusal case file from to expected)
    broken_copy(${case} ${file} "${from}" "${to}")
    run(${CMAKE_COMMAND} -DQUORVANE_TEMPLATE_DIR=${dir} -P ${check})
    string(FIND "${output}" "${dir}/${file}:${expected}" at)
    if(rc EQUAL 0 OR at LESS 0)
        fail("${case}: exit code ${rc}, wanted a refusal with\n  ${dir}/${file}:${expected}\ngot\n  ${output}")
    endif()
    set(failures ${failures} PARENT_SCOPE)
endfunction()

expect_pass(${QUORVANE_SOURCE_DIR}/resources/templates)
expect_pass(${good})

string(ASCII 239 187 191 bom)
set(q \")
set(chrome_id amdklamlbnilalabmiblglaopnmpaoid)
set(opera_id mhbjdafgjfnbokpceagkepcpaodeijhm)

# case                 file          from -> to                                  expected line: message
expect_refusal(missing_comma chrome.json "\"stdio\"," "\"stdio\""
    "6: not valid JSON once EXE_PATH is filled in: '\"allowed_origins\"' where a comma or the closing brace belongs")
expect_refusal(trailing_comma chrome.json "ppcha/\"" "ppcha/\","
    "12: not valid JSON once EXE_PATH is filled in: a comma before the closing bracket")
expect_refusal(comment chrome.json "\"stdio\"," "\"stdio\", // pipes"
    "5: not valid JSON once EXE_PATH is filled in: an unexpected character '/'")
expect_refusal(text_after_object opera.json "]\r\n}" "]\r\n}\r\n}"
    "11: not valid JSON once EXE_PATH is filled in: text after the closing brace of the object")
expect_refusal(unquoted_placeholder firefox.json "\"EXE_PATH\"" "EXE_PATH"
    "4: not valid JSON once EXE_PATH is filled in: an unexpected character 'q'")
expect_refusal(wrong_name chrome.json "\"com.quorvanehq.api\"" "\"com.quorvanehq.apj\""
    "2: \"name\" is \"com.quorvanehq.apj\": the Chrome template's host name is \"com.quorvanehq.api\"")
expect_refusal(fixed_path opera.json "\"EXE_PATH\"" "\"quorvane.exe\""
    "4: \"path\" is \"quorvane.exe\": \"path\" is \"EXE_PATH\", where the host puts its executable's name")
expect_refusal(wrong_type firefox.json "\"stdio\"" "\"pipe\""
    "5: \"type\" is \"pipe\": a native-messaging host's \"type\" is \"stdio\"")
expect_refusal(id_of_31_letters chrome.json "${chrome_id}" "amdklamlbnilalabmiblglaopnmpaoi"
    "7: the extension id in \"chrome-extension://amdklamlbnilalabmiblglaopnmpaoi/\" has 31 characters: an id is 32 letters a to p")
expect_refusal(id_with_q opera.json "${opera_id}" "mhbjdafgjfnbokpceagkepcpaodeijhq"
    "8: the extension id in \"chrome-extension://mhbjdafgjfnbokpceagkepcpaodeijhq/\" holds 'q': an id is 32 letters a to p")
expect_refusal(origin_form chrome.json "chrome-extension://${chrome_id}/" "https://${chrome_id}/"
    "7: \"https://${chrome_id}/\" is not of the form chrome-extension://<extension id>/")
expect_refusal(wildcard chrome.json "chrome-extension://${chrome_id}/" "chrome-extension://*/"
    "7: a wildcard '*': a template names every extension it allows by its id")
expect_refusal(no_origins opera.json "\r\n                \"chrome-extension://${chrome_id}/\",\r\n                \"chrome-extension://${opera_id}/\"" ""
    "6: \"allowed_origins\" is empty: no extension could connect")
expect_refusal(addon_id_form firefox.json "\"spare-one@tests.example\"" "\"spare-one\""
    "6: \"spare-one\" is neither an add-on id of the form name@domain nor a {GUID}")
expect_refusal(empty_addon_id firefox.json "\"spare-two@tests.example\"" "\"\""
    "6: an empty add-on id")
expect_refusal(lf_line_ends firefox.json "{\r\n" "{\n"
    "1: the line ends in LF without CR: every line of a template ends in CR LF")
expect_refusal(trailing_line_break opera.json "]\r\n}" "]\r\n}\r\n"
    "10: a line break after the closing brace: a template ends with its closing brace")
expect_refusal(byte_order_mark chrome.json "{" "${bom}{"
    "1: the byte 0xef (a byte-order mark or a character outside ASCII): a template is plain ASCII")

# The project's configuration runs the same check on the folder it is given.
broken_copy(configure chrome.json "${chrome_id}" "amdklamlbnilalabmiblglaopnmpaoi")
run(${CMAKE_COMMAND} -S ${QUORVANE_SOURCE_DIR} -B ${WORK_DIR}/configure-build -G Ninja
    -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_TEMPLATE_DIR=${dir})
string(FIND "${output}" "${dir}/chrome.json:7: the extension id in" at)
if(rc EQUAL 0 OR at LESS 0)
    fail("the configuration took a template with a 31-letter id: exit code ${rc}\n${output}")
endif()

file(COPY ${good}/ DESTINATION ${WORK_DIR}/missing_file)
file(REMOVE ${WORK_DIR}/missing_file/opera.json)
run(${CMAKE_COMMAND} -DQUORVANE_TEMPLATE_DIR=${WORK_DIR}/missing_file -P ${check})
string(FIND "${output}" "has no opera.json" at)
if(rc EQUAL 0 OR at LESS 0)
    fail("a folder without opera.json passed: ${output}")
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} template check cases failed")
endif()
