# quorvane_check_templates(DIR)
#
# Checks the manifest templates chrome.json, firefox.json and opera.json in
# DIR before they are built into the host, by the rules the browsers and the
# host's manifest extraction hold them to. Stops the configuration at the
# first fault with "FILE:LINE: rule"; returns when all three pass.
#
# As a script, for one folder:
#   cmake -DQUORVANE_TEMPLATE_DIR=DIR -P cmake/check_templates.cmake

if(CMAKE_SCRIPT_MODE_FILE)
    # The policies the functions below are written for; a project that
    # includes this file has set them already.
    cmake_minimum_required(VERSION 3.21)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/strict_json.cmake)

# Sets OUT to the line of the first occurrence of NEEDLE in TEXT, 1 if none.
function(_quorvane_line_of text needle out)
    string(FIND "${text}" "${needle}" at)
    _quorvane_line_at("${text}" ${at} line)
    set(${out} ${line} PARENT_SCOPE)
endfunction()

function(_quorvane_template_fault file line rule)
    message(FATAL_ERROR "${file}:${line}: ${rule}")
endfunction()

# The bytes: plain ASCII, every line ended by CR LF, the closing brace last.
# A template is written out as it stands apart from the executable's name,
# so these are the manifest's bytes too.
function(_quorvane_check_template_bytes file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" length)
    if(length EQUAL 0)
        _quorvane_template_fault("${file}" 1 "the template is empty")
    endif()
    set(line 1)
    set(previous "")
    set(i 0)
    while(i LESS length)
        string(SUBSTRING "${hex}" ${i} 2 byte)
        if(previous STREQUAL "0d" AND NOT byte STREQUAL "0a")
            _quorvane_template_fault("${file}" ${line}
                "a CR without LF: every line of a template ends in CR LF")
        elseif(byte STREQUAL "0a" AND NOT previous STREQUAL "0d")
            _quorvane_template_fault("${file}" ${line}
                "the line ends in LF without CR: every line of a template ends in CR LF")
        elseif(byte STRGREATER_EQUAL "80")
            _quorvane_template_fault("${file}" ${line}
                "the byte 0x${byte} (a byte-order mark or a character outside ASCII): a template is plain ASCII")
        elseif(byte STRLESS "20" AND NOT byte MATCHES "^0[9ad]$")
            _quorvane_template_fault("${file}" ${line}
                "the control character 0x${byte}: a template is plain text")
        endif()
        if(byte STREQUAL "0a")
            math(EXPR line "${line} + 1")
        endif()
        set(previous "${byte}")
        math(EXPR i "${i} + 2")
    endwhile()
    if(previous STREQUAL "0a")
        math(EXPR line "${line} - 1")
        _quorvane_template_fault("${file}" ${line}
            "a line break after the closing brace: a template ends with its closing brace")
    elseif(NOT previous STREQUAL "7d")
        _quorvane_template_fault("${file}" ${line}
            "the last character is not the closing brace: a template ends with it")
    endif()
endfunction()

# An entry of Chrome's or Opera's "allowed_origins".
function(_quorvane_check_origin file line origin)
    if(NOT origin MATCHES "^chrome-extension://([^/]*)/$")
        _quorvane_template_fault("${file}" ${line}
            "\"${origin}\" is not of the form chrome-extension://<extension id>/")
    endif()
    set(id "${CMAKE_MATCH_1}")
    string(LENGTH "${id}" letters)
    if(NOT letters EQUAL 32)
        _quorvane_template_fault("${file}" ${line}
            "the extension id in \"${origin}\" has ${letters} characters: an id is 32 letters a to p")
    endif()
    if(id MATCHES "[^a-p]")
        _quorvane_template_fault("${file}" ${line}
            "the extension id in \"${origin}\" holds '${CMAKE_MATCH_0}': an id is 32 letters a to p")
    endif()
endfunction()

# An entry of Firefox's "allowed_extensions".
function(_quorvane_check_addon_id file line id)
    set(x "[0-9A-Fa-f]")
    string(REPEAT "${x}" 4 x4)
    set(guid "^{${x4}${x4}-${x4}-${x4}-${x4}-${x4}${x4}${x4}}$")
    if(id STREQUAL "")
        _quorvane_template_fault("${file}" ${line} "an empty add-on id")
    elseif(NOT id MATCHES "^[A-Za-z0-9._-]+@[A-Za-z0-9._-]+$" AND NOT id MATCHES "${guid}")
        _quorvane_template_fault("${file}" ${line}
            "\"${id}\" is neither an add-on id of the form name@domain nor a {GUID}")
    endif()
endfunction()

# One template: FLAVOUR is chrome, firefox or opera.
function(_quorvane_check_template file flavour)
    if(NOT EXISTS "${file}")
        get_filename_component(dir "${file}" DIRECTORY)
        message(FATAL_ERROR "QUORVANE_TEMPLATE_DIR (${dir}) has no ${flavour}.json")
    endif()
    _quorvane_check_template_bytes("${file}")
    file(READ "${file}" text)

    string(FIND "${text}" "*" at)
    if(at GREATER_EQUAL 0)
        _quorvane_line_of("${text}" "*" line)
        _quorvane_template_fault("${file}" ${line}
            "a wildcard '*': a template names every extension it allows by its id")
    endif()

    # The host puts its executable's name in place of EXE_PATH as it stands.
    set(executable "quorvane-${flavour}-plugin.exe")
    string(REPLACE "EXE_PATH" "${executable}" manifest "${text}")
    quorvane_strict_json("${manifest}" error line)
    if(NOT error STREQUAL "")
        _quorvane_template_fault("${file}" ${line} "not valid JSON once EXE_PATH is filled in: ${error}")
    endif()

    string(SUBSTRING ${flavour} 0 1 initial)
    string(SUBSTRING ${flavour} 1 -1 rest)
    string(TOUPPER ${initial} initial)
    set(browser "${initial}${rest}")
    set(host_name com.quorvanehq.api)
    set(list_key allowed_origins)
    set(entry_check _quorvane_check_origin)
    if(flavour STREQUAL "firefox")
        set(host_name com.quorvanehq.api.firefox)
        set(list_key allowed_extensions)
        set(entry_check _quorvane_check_addon_id)
    elseif(flavour STREQUAL "opera")
        set(host_name com.quorvanehq.api.opera)
    endif()

    foreach(rule "name;${host_name};the ${browser} template's host name is \"${host_name}\""
                 "path;${executable};\"path\" is \"EXE_PATH\", where the host puts its executable's name"
                 "type;stdio;a native-messaging host's \"type\" is \"stdio\"")
        list(GET rule 0 key)
        list(GET rule 1 wanted)
        list(GET rule 2 why)
        _quorvane_line_of("${text}" "\"${key}\"" line)
        string(JSON type ERROR_VARIABLE missing TYPE "${manifest}" ${key})
        if(missing)
            _quorvane_template_fault("${file}" ${line} "no \"${key}\": ${why}")
        endif()
        string(JSON value GET "${manifest}" ${key})
        if(NOT type STREQUAL "STRING" OR NOT value STREQUAL wanted)
            string(REPLACE "${executable}" "EXE_PATH" value "${value}")
            if(type STREQUAL "STRING")
                set(value "\"${value}\"")
            endif()
            _quorvane_template_fault("${file}" ${line} "\"${key}\" is ${value}: ${why}")
        endif()
    endforeach()

    _quorvane_line_of("${text}" "\"${list_key}\"" line)
    string(JSON type ERROR_VARIABLE missing TYPE "${manifest}" ${list_key})
    if(missing OR NOT type STREQUAL "ARRAY")
        _quorvane_template_fault("${file}" ${line}
            "no \"${list_key}\" list: the ${browser} template lists the extensions it allows there")
    endif()
    string(JSON count LENGTH "${manifest}" ${list_key})
    if(count EQUAL 0)
        _quorvane_template_fault("${file}" ${line} "\"${list_key}\" is empty: no extension could connect")
    endif()
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON type TYPE "${manifest}" ${list_key} ${index})
        string(JSON entry GET "${manifest}" ${list_key} ${index})
        if(NOT type STREQUAL "STRING")
            _quorvane_template_fault("${file}" ${line} "an entry of \"${list_key}\" is not a string: ${entry}")
        endif()
        _quorvane_line_of("${text}" "\"${entry}\"" entry_line)
        cmake_language(CALL ${entry_check} "${file}" ${entry_line} "${entry}")
    endforeach()
endfunction()

function(quorvane_check_templates dir)
    foreach(flavour chrome firefox opera)
        _quorvane_check_template("${dir}/${flavour}.json" ${flavour})
    endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT QUORVANE_TEMPLATE_DIR)
        message(FATAL_ERROR "usage: cmake -DQUORVANE_TEMPLATE_DIR=DIR -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    quorvane_check_templates("${QUORVANE_TEMPLATE_DIR}")
endif()
