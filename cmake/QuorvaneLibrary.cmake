# Builds a native library for the Quorvane host with nothing but this kit:
# the header in ../include and the CMake files in this folder.
#
#   include(<kit>/cmake/QuorvaneLibrary.cmake)
#   quorvane_add_library(olmex my_library.c ...)
#   quorvane_library_version(olmex 2.0.0.1)
#
# The target is a shared library whose file is OLMEX.dll on every system,
# the name the host loads. Its sources see quorvane_library.h; only what
# QUORVANE_EXPORT marks is exported (QUORVANE_DEFINE_INIT_LIBRARY does); and
# with GCC on Windows the compiler's own runtime is linked in (with MSVC, the
# static C runtime), because a library update carries one file: the library
# may need nothing beside it but the system's own DLLs.

get_filename_component(QUORVANE_KIT_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The version-stamping function: a host with an update key installs only
# libraries that carry a file version.
include("${CMAKE_CURRENT_LIST_DIR}/QuorvaneLibraryVersion.cmake")

function(quorvane_add_library target)
    add_library(${target} SHARED ${ARGN})
    target_include_directories(${target} PRIVATE "${QUORVANE_KIT_DIR}/include")
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME OLMEX PREFIX "" SUFFIX ".dll" NO_SONAME ON
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(WIN32 AND NOT MSVC)
        target_link_options(${target} PRIVATE -static -static-libgcc
            $<$<LINK_LANGUAGE:CXX>:-static-libstdc++>)
    elseif(MSVC)
        set_target_properties(${target} PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    endif()
endfunction()
