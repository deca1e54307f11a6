# Puts the kit for library makers together in KIT_DIR, from the sources in
# SOURCE_DIR:
#   README.md                      the interface's documentation
#   include/quorvane_library.h     the one header
#   cmake/QuorvaneLibrary.cmake    quorvane_add_library
#   cmake/QuorvaneLibraryVersion.cmake   quorvane_library_version
#   example/                       the documentation's minimal library and its CMakeLists.txt
#
#   cmake -DSOURCE_DIR=<sources> -DKIT_DIR=<folder> -P cmake/library_kit.cmake
foreach(_setting SOURCE_DIR KIT_DIR)
    if(NOT ${_setting})
        message(FATAL_ERROR "library_kit.cmake needs -D${_setting}=...")
    endif()
endforeach()

set(_page ${SOURCE_DIR}/docs/library-abi.md)
file(READ ${_page} _text)
string(REGEX MATCH "```c\n([^`]*)```" _block "${_text}")
set(_library "${CMAKE_MATCH_1}")
string(REGEX MATCH "```cmake\n([^`]*)```" _block "${_text}")
set(_project "${CMAKE_MATCH_1}")
if(NOT _library OR NOT _project)
    message(FATAL_ERROR "${_page} has no C example and CMakeLists.txt for it")
endif()

file(REMOVE_RECURSE ${KIT_DIR})
file(MAKE_DIRECTORY ${KIT_DIR}/include ${KIT_DIR}/cmake ${KIT_DIR}/example)
# The page's link to the header leads to the kit's own copy.
string(REPLACE "(../src/library/quorvane_library.h)" "(include/quorvane_library.h)" _readme "${_text}")
file(WRITE ${KIT_DIR}/README.md "${_readme}")
configure_file(${SOURCE_DIR}/src/library/quorvane_library.h ${KIT_DIR}/include/quorvane_library.h COPYONLY)
configure_file(${SOURCE_DIR}/cmake/QuorvaneLibrary.cmake ${KIT_DIR}/cmake/QuorvaneLibrary.cmake COPYONLY)
configure_file(${SOURCE_DIR}/cmake/QuorvaneLibraryVersion.cmake
    ${KIT_DIR}/cmake/QuorvaneLibraryVersion.cmake COPYONLY)
file(WRITE ${KIT_DIR}/example/echo_library.c "${_library}")
file(WRITE ${KIT_DIR}/example/CMakeLists.txt "${_project}")
