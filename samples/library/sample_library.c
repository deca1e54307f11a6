/*
 * A test and demo library for the Quorvane host's native library interface.
 * It does no real work: each frame's "sample" member picks one action, which
 * tests use to drive the host's side of the interface (see README.md).
 *
 * Compile switches build variants that break the interface on purpose:
 *   SAMPLE_INIT_FAILS       _initLibrary returns 0x100 (low byte zero: failure)
 *   SAMPLE_NULL_MESSAGE     _initLibrary succeeds but leaves messageEntry null
 *   SAMPLE_NO_INIT_EXPORT   no "_initLibrary" export at all
 *   SAMPLE_NO_RELEASE       no releaseEntry
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#include "library/quorvane_library.h"

#ifdef _WIN32
#define SAMPLE_EXPORT
#else
#define SAMPLE_EXPORT __attribute__((visibility("default")))
#endif
/* Some variants leave entries out of the table. */
#define SAMPLE_ENTRY __attribute__((unused)) static

/* ---- State kept since the library was loaded ------------------------------ */

static QuorvaneHostCallback hostCallback;
static int32_t flavour = -1;
static int32_t tableSize = -1;
static intptr_t headerWord = -1;
static int versionExpected;
static char* version;
static int32_t versionLength = -1;
static char calls[4096];
static int depth;
static long nestedCalls; /* message calls made while another was running */

static size_t callsUsed;

/* Once the record is full, nothing more is noted (and nothing formatted). */
static int recordFull(void) { return callsUsed + 64 >= sizeof calls; }

static void record(const char* event) {
    size_t length = strlen(event);
    if (callsUsed + length + 2 >= sizeof calls) return;
    if (callsUsed > 0) calls[callsUsed++] = ' ';
    memcpy(calls + callsUsed, event, length + 1);
    callsUsed += length;
}

/* ---- The x87 unit --------------------------------------------------------- */

/* Sets another rounding mode and precision (all exceptions stay masked) and
 * leaves the invalid-operation flag raised: the host has to undo both. */
static void disturbFloatingPoint(unsigned short controlWord) {
    __asm__ __volatile__("fldcw %0" : : "m"(controlWord));
    __asm__ __volatile__("fldz\n\tfldz\n\tfdivrp\n\tfstp %%st(0)" : : : "st");
}

static void pauseOneMillisecond(void) {
#ifdef _WIN32
    Sleep(1);
#else
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
#endif
}

/* ---- Text ----------------------------------------------------------------- */

static size_t unitCount(const QuorvaneChar16* text) {
    size_t count = 0;
    while (text[count]) ++count;
    return count;
}

/* UTF-8 bytes to a new NUL-terminated UTF-16 text; bytes that are no valid
 * UTF-8 become U+FFFD. */
static QuorvaneChar16* fromUtf8(const char* bytes, size_t length) {
    QuorvaneChar16* text = malloc((length + 1) * sizeof *text);
    size_t out = 0;
    const unsigned char* at = (const unsigned char*)bytes;
    const unsigned char* end = at + length;
    if (!text) return NULL;
    while (at < end) {
        unsigned long code = *at++;
        int more;
        if (code < 0x80) {
            text[out++] = (QuorvaneChar16)code;
            continue;
        }
        more = code >= 0xF0 && code < 0xF8 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
        if (code >= 0x80 && code < 0xC0) more = -1;
        if (more > 0) {
            code &= 0x3F >> more;
            for (int i = 0; i < more; ++i) {
                if (at >= end || (*at & 0xC0) != 0x80) {
                    more = -1;
                    break;
                }
                code = (code << 6) | (*at++ & 0x3F);
            }
        }
        if (more < 0 || code > 0x10FFFF) code = 0xFFFD;
        if (code >= 0x10000) {
            code -= 0x10000;
            text[out++] = (QuorvaneChar16)(0xD800 + (code >> 10));
            text[out++] = (QuorvaneChar16)(0xDC00 + (code & 0x3FF));
        } else {
            text[out++] = (QuorvaneChar16)code;
        }
    }
    text[out] = 0;
    return text;
}

static void sendNarrow(const char* topic, const char* text) {
    QuorvaneChar16* wide = fromUtf8(text, strlen(text));
    hostCallback(topic, wide);
    free(wide);
}

static void sendNumber(const char* topic, long value) {
    char digits[32];
    snprintf(digits, sizeof digits, "%ld", value);
    sendNarrow(topic, digits);
}

/* The value of the frame's member `"name":"…"` copied into `value`, or "". */
static void stringMember(const char* frame, const char* name, char* value, size_t size) {
    char key[64];
    const char* at;
    size_t length = 0;
    snprintf(key, sizeof key, "\"%s\":\"", name);
    value[0] = '\0';
    at = strstr(frame, key);
    if (!at) return;
    at += strlen(key);
    while (at[length] && at[length] != '"' && length + 1 < size) ++length;
    memcpy(value, at, length);
    value[length] = '\0';
}

/* The value of the frame's member `"name":<number>`, or `fallback`. */
static long numberMember(const char* frame, const char* name, long fallback) {
    char key[64];
    const char* at;
    snprintf(key, sizeof key, "\"%s\":", name);
    at = strstr(frame, key);
    return at ? strtol(at + strlen(key), NULL, 10) : fallback;
}

/* ---- Actions -------------------------------------------------------------- */

/* `units` code units repeating a pattern: ASCII digits and letters, or
 * text that needs escaping and several UTF-8 lengths (é, €, U+1F600). */
/* The last text fill made, kept so that a repeated request sends it again
 * without building it: benchmarks time the host, not this library. */
static QuorvaneChar16* filled;
static long filledUnits = -1;
static int filledPattern = -1;

enum { ASCII_PATTERN, MIXED_PATTERN, JSON_PATTERN, TEXT_PATTERN };

static void fill(long units, int pattern) {
    static const QuorvaneChar16 kMixed[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, '\\', '"'};
    static const char kAscii[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    /* Records as a library might return them: quotes, backslashes, accents. */
    static const QuorvaneChar16 kJson[] = QUORVANE_TEXT(
        "{\"id\":1234,\"name\":\"Gr\u00fc\u00dfe \\\"Welt\\\"\",\"path\":\"C:\\\\Users\\\\q\\\\file.txt\","
        "\"size\":56789,\"ok\":true},");
    /* Prose with a quotation and a path in it. */
    static const QuorvaneChar16 kText[] = QUORVANE_TEXT(
        "She wrote \"see C:\\Users\\Zoë\\notes.txt\" in the margin, and the meeting "
        "went on for another hour while the rain kept falling on the windows. ");
    const long jsonUnits = (long)(sizeof kJson / sizeof kJson[0]) - 1;
    const long textUnits = (long)(sizeof kText / sizeof kText[0]) - 1;
    long i;
    if (units < 0) units = 0;
    if (!filled || units != filledUnits || pattern != filledPattern) {
        free(filled);
        filled = malloc(((size_t)units + 1) * sizeof *filled);
        filledUnits = -1;
        if (!filled) return;
        for (i = 0; i < units; ++i)
            filled[i] = pattern == MIXED_PATTERN  ? kMixed[i % 7]
                        : pattern == JSON_PATTERN ? kJson[i % jsonUnits]
                        : pattern == TEXT_PATTERN ? kText[i % textUnits]
                                                  : (QuorvaneChar16)kAscii[i % 36];
        /* Never end on half a surrogate pair. */
        if (pattern == MIXED_PATTERN && units > 0 && filled[units - 1] == 0xD83D)
            filled[units - 1] = 'a';
        filled[units] = 0;
        filledUnits = units;
        filledPattern = pattern;
    }
    hostCallback("fill", filled);
}

static void relayCase(const char* name) {
    static const QuorvaneChar16 kEscapes[] = QUORVANE_TEXT("a\\b\"c");
    static const QuorvaneChar16 kNonAscii[] = {0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    static const QuorvaneChar16 kSurrogates[] = {0xD800, 'x', 0xDC00, 0xD83D, 0xDE00, 0xDBFF, 0};
    static const QuorvaneChar16 kCase[] = QUORVANE_TEXT("not a pump");
    if (strcmp(name, "escapes") == 0) {
        hostCallback("escapes", kEscapes);
    } else if (strcmp(name, "null") == 0) {
        hostCallback("null", NULL);
    } else if (strcmp(name, "empty") == 0) {
        hostCallback("empty", QUORVANE_TEXT(""));
    } else if (strcmp(name, "nonascii") == 0) {
        hostCallback("nonascii", kNonAscii);
    } else if (strcmp(name, "surrogates") == 0) {
        hostCallback("surrogates", kSurrogates);
    } else if (strcmp(name, "pumpcase") == 0) {
        hostCallback("_internalPumpmessage", kCase);
    } else if (strcmp(name, "quotes") == 0) {
        char topic[201];
        memset(topic, '"', 200);
        topic[200] = '\0';
        hostCallback(topic, QUORVANE_TEXT("q"));
    } else if (strcmp(name, "topicbytes") == 0) {
        hostCallback("t\\o\"p\xc3\xa9\t", QUORVANE_TEXT("x"));
    }
}

static void report(void) {
    char text[64];
    sendNumber("report.flavour", flavour);
    snprintf(text, sizeof text, "%ld %ld", (long)headerWord, (long)tableSize);
    sendNarrow("report.table", text);
    sendNumber("report.versionLength", versionLength);
    sendNarrow("report.version", version ? version : "(none)");
    sendNarrow("report.calls", calls);
}

#ifdef _WIN32
/* A thread timer: the host's idle turn dispatches it, outside every entry. */
static UINT_PTR timer;
static int releasedSinceTimer;

/* Has the host read frames until one has reached this library (asking every
 * millisecond, for at most 5 s: the next frames may not have been written
 * yet), then has it read one more. A pump returns at once when nothing waits;
 * the library never looks at standard input itself. */
static void pumpUntilAFrameArrives(void) {
    long before;
    ++depth;
    before = nestedCalls;
    for (int attempt = 0; attempt < 5000 && nestedCalls == before; ++attempt) {
        hostCallback(QUORVANE_PUMP_TOPIC, NULL);
        if (nestedCalls == before) Sleep(1);
    }
    hostCallback(QUORVANE_PUMP_TOPIC, NULL);
    --depth;
}

/* Announces itself, has the host read frames (pumpUntilAFrameArrives), and
 * tells whether the library was released beneath it meanwhile. */
static void CALLBACK pumpFromTimer(HWND window, UINT message, UINT_PTR id, DWORD time) {
    (void)window;
    (void)message;
    (void)time;
    KillTimer(NULL, id);
    timer = 0;
    sendNarrow("timer", "waiting");
    pumpUntilAFrameArrives();
    sendNarrow("timer", releasedSinceTimer ? "pumped after a release" : "pumped");
}

static void startTimer(void) {
    releasedSinceTimer = 0;
    if (!timer) timer = SetTimer(NULL, 0, 1, pumpFromTimer);
}

/* A repeating thread timer that counts its ticks while the host waits for
 * input, and reports them once there are as many as asked for. */
static UINT_PTR ticker;
static long ticksWanted, ticksSeen;

static void CALLBACK countTick(HWND window, UINT message, UINT_PTR id, DWORD time) {
    (void)window;
    (void)message;
    (void)time;
    if (++ticksSeen < ticksWanted) return;
    KillTimer(NULL, id);
    ticker = 0;
    sendNumber("ticks", ticksSeen);
}

static void startTicks(long count) {
    ticksWanted = count > 0 ? count : 1;
    ticksSeen = 0;
    if (!ticker) ticker = SetTimer(NULL, 0, 10, countTick);
}

/* A message-only window, whose procedure the host's idle turn runs for a
 * message posted to it, outside every entry. */
#define SAMPLE_WINDOW_CLASS "QuorvaneSampleWindow"
#define SAMPLE_PUMP_MESSAGE (WM_APP + 1)
static HWND window;
static HMODULE windowModule;
static int releasedSinceWindow;

/* As the timer's procedure, from a window procedure. */
static LRESULT CALLBACK pumpFromWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != SAMPLE_PUMP_MESSAGE) return DefWindowProcA(handle, message, wParam, lParam);
    sendNarrow("window", "waiting");
    pumpUntilAFrameArrives();
    sendNarrow("window", releasedSinceWindow ? "pumped after a release" : "pumped");
    return 0;
}

static void startWindow(void) {
    releasedSinceWindow = 0;
    if (!window) {
        WNDCLASSA type;
        memset(&type, 0, sizeof type);
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)(void*)pumpFromWindow, &windowModule);
        type.lpfnWndProc = pumpFromWindow;
        type.hInstance = windowModule;
        type.lpszClassName = SAMPLE_WINDOW_CLASS;
        RegisterClassA(&type);
        window = CreateWindowExA(0, SAMPLE_WINDOW_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                 windowModule, NULL);
    }
    PostMessageA(window, SAMPLE_PUMP_MESSAGE, 0, 0);
}
#endif

/* ---- A thread of the library's own ---------------------------------------- */

/* Sends `threadCount` messages from a thread of its own, as a library reports
 * what happens outside every call of the host's: topic "thread", data the
 * message's number followed by `threadUnits` dots. One such thread at a time;
 * the next "thread" action and the release wait for it to end. */
static long threadCount, threadUnits;
#ifdef _WIN32
static HANDLE sender;
#else
static pthread_t sender;
static int senderStarted;
#endif

static void sendFromThread(void) {
    char* text = malloc((size_t)threadUnits + 32);
    if (!text) return;
    for (long i = 0; i < threadCount; ++i) {
        int length = snprintf(text, 32, "%ld", i);
        memset(text + length, '.', (size_t)threadUnits);
        text[length + threadUnits] = '\0';
        sendNarrow("thread", text);
    }
    free(text);
}

#ifdef _WIN32
static DWORD WINAPI senderMain(void* unused) {
    (void)unused;
    sendFromThread();
    return 0;
}
#else
static void* senderMain(void* unused) {
    (void)unused;
    sendFromThread();
    return NULL;
}
#endif

static void joinSender(void) {
#ifdef _WIN32
    if (!sender) return;
    WaitForSingleObject(sender, INFINITE);
    CloseHandle(sender);
    sender = NULL;
#else
    if (!senderStarted) return;
    pthread_join(sender, NULL);
    senderStarted = 0;
#endif
}

static void startSender(long count, long units) {
    joinSender();
    threadCount = count;
    threadUnits = units < 0 ? 0 : units;
#ifdef _WIN32
    sender = CreateThread(NULL, 0, senderMain, NULL, 0, NULL);
#else
    senderStarted = pthread_create(&sender, NULL, senderMain, NULL) == 0;
#endif
}

/* Null, but the compiler cannot know it. */
static volatile int* volatile nowhere;

/* The fault itself, as a real library's bug would raise it: in a sanitizer
 * build the store is not checked first (that would report it and exit). */
__attribute__((no_sanitize("address", "undefined"))) static void crash(void) { *nowhere = 1; }

static void act(const char* frame) {
    char action[32];
    char option[32];
    stringMember(frame, "sample", action, sizeof action);
    if (strcmp(action, "echo") == 0) {
        QuorvaneChar16* text = fromUtf8(frame, strlen(frame));
        hostCallback("echo", text);
        free(text);
    } else if (strcmp(action, "fill") == 0) {
        stringMember(frame, "pattern", option, sizeof option);
        fill(numberMember(frame, "units", 0), strcmp(option, "mixed") == 0  ? MIXED_PATTERN
                                              : strcmp(option, "json") == 0 ? JSON_PATTERN
                                              : strcmp(option, "text") == 0 ? TEXT_PATTERN
                                                                            : ASCII_PATTERN);
    } else if (strcmp(action, "relay") == 0) {
        stringMember(frame, "case", option, sizeof option);
        relayCase(option);
    } else if (strcmp(action, "pump") == 0) {
        stringMember(frame, "until", option, sizeof option);
        if (strcmp(option, "nested") == 0) {
            /* Asks until a frame has reached this library inside this call:
             * a browser may not have written the next frame yet. */
            const long before = nestedCalls;
            for (int attempt = 0; attempt < 5000 && nestedCalls == before; ++attempt) {
                hostCallback(QUORVANE_PUMP_TOPIC, NULL);
                if (nestedCalls == before) pauseOneMillisecond();
            }
            sendNumber("pumped", nestedCalls - before);
        } else {
            long count = numberMember(frame, "count", 1);
            for (long i = 0; i < count; ++i) hostCallback(QUORVANE_PUMP_TOPIC, NULL);
            sendNumber("pumped", count);
        }
    } else if (strcmp(action, "depth") == 0) {
        sendNumber("depth", depth);
    } else if (strcmp(action, "report") == 0) {
        report();
    } else if (strcmp(action, "thread") == 0) {
        startSender(numberMember(frame, "count", 1), numberMember(frame, "units", 0));
    } else if (strcmp(action, "crash") == 0) {
        crash();
#ifdef _WIN32
    } else if (strcmp(action, "timer") == 0) {
        startTimer();
    } else if (strcmp(action, "ticks") == 0) {
        startTicks(numberMember(frame, "count", 1));
    } else if (strcmp(action, "window") == 0) {
        startWindow();
#endif
    }
}

/* ---- Entries -------------------------------------------------------------- */

SAMPLE_ENTRY void QUORVANE_ENTRY initEntry(int32_t browserFlavour, CallbackHolder* holder) {
    char event[32];
    flavour = browserFlavour;
    hostCallback = holder->callback;
    versionExpected = 1;
    snprintf(event, sizeof event, "initEntry(%ld)", (long)browserFlavour);
    record(event);
    disturbFloatingPoint(0x087F);
    /* The host is not ready for this yet and must ignore it. */
    hostCallback("initEntry", QUORVANE_TEXT("called back from initEntry"));
}

SAMPLE_ENTRY void QUORVANE_ENTRY messageEntry(const QuorvaneChar16* function, intptr_t reserved1,
                                        const LibraryFrame* frame, intptr_t reserved2) {
    static const QuorvaneChar16 kFunction[] = QUORVANE_TEXT("JSONFunction");
    char event[64];
    if (!recordFull()) {
        const int expected = unitCount(function) == 12 &&
                             memcmp(function, kFunction, sizeof kFunction) == 0 &&
                             reserved1 == 0 && reserved2 == 0 &&
                             (int32_t)strlen(frame->text) <= frame->length;
        snprintf(event, sizeof event, "message(%ld%s)", (long)frame->length,
                 expected ? "" : ",unexpected arguments");
        record(event);
    }
    if (versionExpected) {
        /* The first frame after each load is the add-on version. */
        versionExpected = 0;
        free(version);
        version = malloc((size_t)frame->length + 1);
        if (version) memcpy(version, frame->text, (size_t)frame->length + 1);
        versionLength = frame->length;
        return;
    }
    if (depth > 0) ++nestedCalls;
    ++depth;
    act(frame->text);
    --depth;
}

#ifndef SAMPLE_NO_RELEASE
SAMPLE_ENTRY void QUORVANE_ENTRY releaseEntry(void) {
    record("releaseEntry");
    /* Its code is about to be unloaded. */
    joinSender();
#ifdef _WIN32
    /* Its procedure would run from code no longer loaded. */
    if (timer) KillTimer(NULL, timer);
    timer = 0;
    releasedSinceTimer = 1;
    if (ticker) KillTimer(NULL, ticker);
    ticker = 0;
    if (window) {
        DestroyWindow(window);
        UnregisterClassA(SAMPLE_WINDOW_CLASS, windowModule);
    }
    window = NULL;
    releasedSinceWindow = 1;
#endif
    free(version);
    version = NULL;
    free(filled);
    filled = NULL;
    disturbFloatingPoint(0x047F);
}
#endif

#ifndef SAMPLE_NO_INIT_EXPORT
/* Exported as "_initLibrary": by the .def file on Windows, by this label
 * elsewhere. */
#ifdef _WIN32
SAMPLE_EXPORT int QUORVANE_ENTRY initLibrary(NativeLibraryTable* table, int32_t size);
#else
SAMPLE_EXPORT int initLibrary(NativeLibraryTable* table, int32_t size) __asm__("_initLibrary");
#endif

SAMPLE_EXPORT int QUORVANE_ENTRY initLibrary(NativeLibraryTable* table, int32_t size) {
    char event[48];
    tableSize = size;
    headerWord = table->headerWord;
    snprintf(event, sizeof event, "initLibrary(%ld,%ld)", (long)table->headerWord, (long)size);
    record(event);
    disturbFloatingPoint(0x0C7F);
    /* A callback kept from an earlier load: the host must ignore it. */
    if (hostCallback) hostCallback("initLibrary", QUORVANE_TEXT("called back from _initLibrary"));
#ifdef SAMPLE_INIT_FAILS
    return 0x100;
#else
    table->initEntry = initEntry;
#ifndef SAMPLE_NULL_MESSAGE
    table->messageEntry = messageEntry;
#endif
#ifndef SAMPLE_NO_RELEASE
    table->releaseEntry = releaseEntry;
#endif
    return 1;
#endif
}
#endif
