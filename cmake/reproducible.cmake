# Release builds: the same bytes from the same sources wherever and whenever
# they are built. The compilers take SOURCE_DATE_EPOCH from the environment
# (scripts/release.sh sets it to the commit's time) for __DATE__ and __TIME__.
option(QUORVANE_REPRODUCIBLE "Leave no build folder, source folder or time in the executables" OFF)
if(QUORVANE_REPRODUCIBLE)
    # Paths in debug information and in __FILE__ relative to the folders: the
    # sources', the generated files', and the build folder itself (the
    # compilation's folder in debug information). Of several maps that fit a
    # path, the compiler takes the last one given.
    foreach(map "${CMAKE_SOURCE_DIR}/=" "${CMAKE_BINARY_DIR}=." "${CMAKE_BINARY_DIR}/=")
        add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${map}>")
    endforeach()
    if(WIN32)
        # GNU ld writes the link time into the PE header, and the checksum
        # then differs too.
        add_link_options(LINKER:--no-insert-timestamp)
    endif()
endif()
