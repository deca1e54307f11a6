/*
 * The binary interface between the Quorvane host and a native library
 * "OLMEX.dll" that it loads from its own folder. Plain C, for library makers
 * writing in C or C++.
 *
 * The library exports one function under the exact name "_initLibrary"
 * (QUORVANE_INIT_LIBRARY_EXPORT; QUORVANE_DEFINE_INIT_LIBRARY below defines
 * it so, with no .def file). The host calls it with a table whose first
 * word is 6 and whose other words are 0, and with the table's size in bytes;
 * the library fills in its entries and returns non-zero for success. Only
 * the low 8 bits of the result are looked at.
 *
 * After a successful _initLibrary the host calls, on its one thread:
 *   initEntry    once, with the browser code (1 Firefox, 5 Chrome, 6 Opera)
 *                and a CallbackHolder; copy the callback out during the call,
 *                the holder itself is gone afterwards;
 *   messageEntry first with the add-on version text the host has stored
 *                (length 0 and an empty text when it has none), then once for
 *                every frame from the extension that the host does not answer
 *                itself. The frame and its text are valid during the call only;
 *   releaseEntry when the host lets the library go, if the library set it.
 * initEntry and messageEntry must be set: a library that leaves either null
 * is refused as if _initLibrary had failed. entry2 and entry5 are never
 * called.
 *
 * The library talks back through the callback. A topic (a NUL-terminated
 * narrow string, never null) and a NUL-terminated UTF-16 text (null counts
 * as empty) reach the extension as {"topic":"<topic>", "data":"<text>"}.
 * On the host's thread (inside an entry, or a window procedure or timer the
 * host dispatches) the message is written at once. From any other thread it
 * is copied at the call and queued, in order, for the host's thread, which
 * sends it as soon as it is free; while the queue is full the calling thread
 * waits. The topic QUORVANE_PUMP_TOPIC instead makes the host process at
 * most one frame that is already waiting, on the same stack; that frame may
 * call messageEntry again before the outer call returns. It is for the
 * host's thread only (from another thread it is ignored and logged), and the
 * library never reads or peeks at standard input itself. Callbacks made from
 * within _initLibrary or initEntry, and any made after releaseEntry has
 * returned, are ignored.
 *
 * Layout: on 32-bit Windows the table is six 32-bit words (24 bytes), the
 * entries use the C calling convention and the callback the standard one
 * (__stdcall). On 64-bit targets every table word is pointer-sized (48
 * bytes) and there is one calling convention. UTF-16 text is wchar_t on
 * Windows and char16_t elsewhere (QuorvaneChar16, QUORVANE_TEXT).
 */
#ifndef QUORVANE_LIBRARY_H
#define QUORVANE_LIBRARY_H

#include <stddef.h>
#include <stdint.h>

/* The calling conventions, in each compiler's spelling. */
#if defined(_WIN32) && !defined(_WIN64)
#if defined(_MSC_VER)
#define QUORVANE_ENTRY __cdecl
#define QUORVANE_CALLBACK __stdcall
#else
#define QUORVANE_ENTRY __attribute__((cdecl))
#define QUORVANE_CALLBACK __attribute__((stdcall))
#endif
#else
#define QUORVANE_ENTRY
#define QUORVANE_CALLBACK
#endif

/* Exports a function from the library: the only one to export is
 * _initLibrary (build with hidden visibility elsewhere so nothing else is). */
#if defined(_WIN32)
#define QUORVANE_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#else
#define QUORVANE_EXPORT
#endif

#ifdef _WIN32
typedef wchar_t QuorvaneChar16;
#define QUORVANE_TEXT_(text) L##text
#elif defined(__cplusplus)
typedef char16_t QuorvaneChar16;
#define QUORVANE_TEXT_(text) u##text
#else
#include <uchar.h>
typedef char16_t QuorvaneChar16;
#define QUORVANE_TEXT_(text) u##text
#endif
/* A UTF-16 string literal of the QuorvaneChar16 type. */
#define QUORVANE_TEXT(text) QUORVANE_TEXT_(text)

#define QUORVANE_INIT_LIBRARY_EXPORT "_initLibrary"
#define QUORVANE_PUMP_TOPIC "_internalPumpMessage"
/* The value of headerWord that the host passes in. */
#define QUORVANE_HEADER_WORD 6

#ifdef __cplusplus
extern "C" {
#endif

typedef void(QUORVANE_CALLBACK* QuorvaneHostCallback)(const char* topic,
                                                      const QuorvaneChar16* payload);

typedef struct CallbackHolder {
    QuorvaneHostCallback callback;
} CallbackHolder;

typedef struct LibraryFrame {
    int32_t length;   /* bytes of text, without its terminating NUL */
    const char* text; /* NUL-terminated UTF-8 JSON text */
} LibraryFrame;

typedef void(QUORVANE_ENTRY* QuorvaneInitEntry)(int32_t browserFlavour, CallbackHolder* holder);
typedef void(QUORVANE_ENTRY* QuorvaneReleaseEntry)(void);
/* `function` is always the UTF-16 text "JSONFunction"; both reserved
 * arguments are 0. */
typedef void(QUORVANE_ENTRY* QuorvaneMessageEntry)(const QuorvaneChar16* function,
                                                   intptr_t reserved1, const LibraryFrame* frame,
                                                   intptr_t reserved2);

typedef struct NativeLibraryTable {
    intptr_t headerWord; /* QUORVANE_HEADER_WORD, set by the host */
    QuorvaneInitEntry initEntry;
    void* entry2;
    QuorvaneReleaseEntry releaseEntry; /* may stay null */
    QuorvaneMessageEntry messageEntry;
    void* entry5;
} NativeLibraryTable;

/* The export named QUORVANE_INIT_LIBRARY_EXPORT. */
typedef int(QUORVANE_ENTRY* QuorvaneInitLibrary)(NativeLibraryTable* table, int32_t tableSize);

#ifdef __cplusplus
}
#define QUORVANE_EXTERN_C extern "C"
#else
#define QUORVANE_EXTERN_C
#endif

/* Declares or, followed by a body, defines the library's export under its
 * exact name, on every system and with either compiler:
 *     QUORVANE_DEFINE_INIT_LIBRARY(table, size) { ... return 1; }
 * The function's own name is _initLibrary: 32-bit Windows decorates a C
 * function with one more underscore, which its linkers take off again for
 * the export's name. */
#define QUORVANE_DEFINE_INIT_LIBRARY(table, size) \
    QUORVANE_EXTERN_C QUORVANE_EXPORT int QUORVANE_ENTRY _initLibrary(NativeLibraryTable* table, int32_t size)

#ifdef __cplusplus
#define QUORVANE_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define QUORVANE_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
QUORVANE_STATIC_ASSERT(sizeof(NativeLibraryTable) == 24, "six 32-bit words");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, initEntry) == 4, "initEntry at 4");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, entry2) == 8, "entry2 at 8");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, releaseEntry) == 12, "releaseEntry at 12");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, messageEntry) == 16, "messageEntry at 16");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, entry5) == 20, "entry5 at 20");
QUORVANE_STATIC_ASSERT(sizeof(CallbackHolder) == 4, "one 32-bit word");
QUORVANE_STATIC_ASSERT(sizeof(LibraryFrame) == 8, "two 32-bit words");
QUORVANE_STATIC_ASSERT(offsetof(LibraryFrame, text) == 4, "text at 4");
#else
QUORVANE_STATIC_ASSERT(sizeof(NativeLibraryTable) == 48, "six 64-bit words");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, initEntry) == 8, "initEntry at 8");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, entry2) == 16, "entry2 at 16");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, releaseEntry) == 24, "releaseEntry at 24");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, messageEntry) == 32, "messageEntry at 32");
QUORVANE_STATIC_ASSERT(offsetof(NativeLibraryTable, entry5) == 40, "entry5 at 40");
QUORVANE_STATIC_ASSERT(sizeof(CallbackHolder) == 8, "one 64-bit word");
QUORVANE_STATIC_ASSERT(sizeof(LibraryFrame) == 16, "length, padding, pointer");
QUORVANE_STATIC_ASSERT(offsetof(LibraryFrame, text) == 8, "text at 8");
#endif
QUORVANE_STATIC_ASSERT(sizeof(QuorvaneChar16) == 2, "UTF-16 code units");

#endif /* QUORVANE_LIBRARY_H */
