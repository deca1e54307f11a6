# The hardening every binary of the project is built with; tests/release/
# hardening_check.sh checks it on the built hosts.
#
# Linux: stack protector, _FORTIFY_SOURCE in optimised builds, control-flow
# protection (IBT/SHSTK instrumentation), and relocations read-only after
# start-up with every symbol bound at once (full RELRO).
# Windows: stack protector (the host carries its own guard and failure
# handler, src/platform/stack_guard_win32.cpp; other binaries take libssp's,
# linked in statically by the toolchain's -static, never libssp-0.dll),
# address-space randomisation, no executable data, and terminal-server
# awareness for executables.
#
# Sanitizer and fuzzing builds keep their own instrumentation: the stack
# protector and _FORTIFY_SOURCE would only duplicate and blur what the
# sanitizers check.

set(_quorvane_sanitized FALSE)
if(CMAKE_C_FLAGS MATCHES "-fsanitize" OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(_quorvane_sanitized TRUE)
endif()

if(NOT _quorvane_sanitized)
    add_compile_options(-fstack-protector-strong)
    # The protector's runtime where a binary has none of its own: libssp.
    add_link_options(-fstack-protector-strong)
endif()

if(WIN32)
    add_link_options(-Wl,--dynamicbase -Wl,--nxcompat
        "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--tsaware>")
else()
    # Fortified calls need the optimiser's knowledge of object sizes; an
    # unoptimised build would only warn. A compiler that defines it already
    # must not see a second definition.
    if(NOT _quorvane_sanitized)
        add_compile_options(
            "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
    add_compile_options(-fcf-protection)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
