# Gives a native library for the Quorvane host its file version, the number
# the host compares before it installs a library that an extension sends.
#
#   include(QuorvaneLibraryVersion.cmake)
#   add_library(olmex SHARED ...)
#   quorvane_library_version(olmex 2.0.0.1)
#
# The version is one to four decimal numbers from 0 to 65535 separated by
# full stops; missing numbers count as 0. On Windows the library gets a
# VERSIONINFO resource whose FILEVERSION and PRODUCTVERSION are those
# numbers (Windows shows them as "File version"). Elsewhere it gets the
# ".quorvane_res" section in which the host finds the same 52 bytes of fixed
# version information at query path "\". This file needs nothing else from
# the host's sources.

if(WIN32)
    enable_language(RC)
endif()

# The bytes of the 32-bit `value`, little-endian, as decimal numbers appended
# to the list `out`.
function(_quorvane_put32 out value)
    set(bytes ${${out}})
    foreach(shift 0 8 16 24)
        math(EXPR byte "(${value} >> ${shift}) & 255")
        list(APPEND bytes ${byte})
    endforeach()
    set(${out} ${bytes} PARENT_SCOPE)
endfunction()

function(_quorvane_put16 out value)
    set(bytes ${${out}})
    math(EXPR low "${value} & 255")
    math(EXPR high "(${value} >> 8) & 255")
    list(APPEND bytes ${low} ${high})
    set(${out} ${bytes} PARENT_SCOPE)
endfunction()

function(quorvane_library_version target version)
    if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
        message(FATAL_ERROR
            "quorvane_library_version(${target}): \"${version}\" is not a file version a.b.c.d "
            "(one to four decimal numbers separated by full stops)")
    endif()
    string(REPLACE "." ";" numbers "${version}")
    list(APPEND numbers 0 0 0 0)
    list(SUBLIST numbers 0 4 numbers)
    set(clean)
    foreach(number ${numbers})
        # Leading zeros would make math() read the number as octal.
        string(REGEX REPLACE "^0+([0-9])" "\\1" number "${number}")
        string(LENGTH "${number}" length)
        if(length GREATER 5 OR number GREATER 65535)
            message(FATAL_ERROR
                "quorvane_library_version(${target}): \"${version}\" has a number above 65535")
        endif()
        list(APPEND clean ${number})
    endforeach()
    list(GET clean 0 a)
    list(GET clean 1 b)
    list(GET clean 2 c)
    list(GET clean 3 d)
    set(dotted "${a}.${b}.${c}.${d}")
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/quorvane_library_version")

    if(WIN32)
        set(output "${folder}/${target}.rc")
        file(CONFIGURE OUTPUT "${output}" CONTENT [=[
1 VERSIONINFO
FILEVERSION @a@,@b@,@c@,@d@
PRODUCTVERSION @a@,@b@,@c@,@d@
FILEFLAGSMASK 0x3F
FILEFLAGS 0x0
FILEOS 0x0
FILETYPE 0x2
FILESUBTYPE 0x0
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "000004b0"
        BEGIN
            VALUE "FileVersion", "@dotted@"
            VALUE "ProductVersion", "@dotted@"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x0000, 0x04b0
    END
END
]=] @ONLY)
        target_sources(${target} PRIVATE "${output}")
        return()
    endif()

    # The fixed version information: signature, structure version, file
    # version, product version (the same), flags mask, flags, system
    # (unknown), type (a library), subtype, date.
    math(EXPR high "(${a} << 16) | ${b}")
    math(EXPR low "(${c} << 16) | ${d}")
    set(fixed)
    foreach(word 4277077181 65536 ${high} ${low} ${high} ${low} 63 0 0 2 0 0 0)
        _quorvane_put32(fixed ${word})
    endforeach()
    # The version block: its size, then the one value, path "\" (byte 92).
    set(block)
    _quorvane_put32(block 63)
    _quorvane_put16(block 1)
    list(APPEND block 92)
    _quorvane_put32(block 52)
    list(APPEND block ${fixed})
    # The section: "QRVRES01", one entry of type 16, id 1.
    set(section 81 82 86 82 69 83 48 49)
    _quorvane_put32(section 1)
    _quorvane_put16(section 16)
    _quorvane_put16(section 1)
    _quorvane_put32(section 63)
    list(APPEND section ${block})
    list(LENGTH section size)
    string(JOIN ", " bytes ${section})

    # C where the project has it, else C++: the same text serves both.
    set(extension cpp)
    if(CMAKE_C_COMPILER_LOADED)
        set(extension c)
    endif()
    set(output "${folder}/${target}.${extension}")
    file(CONFIGURE OUTPUT "${output}" CONTENT [=[
/* The library's file version @dotted@, written by quorvane_library_version. */
__attribute__((used, section(".quorvane_res")))
static const unsigned char quorvaneLibraryVersion[@size@] = {@bytes@};
]=] @ONLY)
    target_sources(${target} PRIVATE "${output}")
endfunction()
