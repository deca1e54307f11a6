#include "platform/standard_input_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/system_module_win32.h"

namespace platform {
namespace standard_input {
namespace {

// A power of two: positions count bytes modulo 2^32, and a position's place
// in the buffer is its remainder modulo the size.
constexpr std::uint32_t kBufferSize = 1u << 20;
constexpr SIZE_T kReaderStack = 64 * 1024;

enum class Kind { Undecided, Pipe, Other };
Kind kind = Kind::Undecided;  // the host's thread alone

// Shared with the reading thread. None of it is ever freed or has a
// destructor: the thread may still wait inside ReadFile while the process
// exits, and what it uses must outlive it.
char* buffer = nullptr;
std::atomic<std::uint32_t> arrivedEnd{0};  // moved on by the reading thread only
std::atomic<std::uint32_t> takenEnd{0};    // moved on by the host's thread only
std::atomic<bool> inputEnded{false};
// Each side says when it is about to sleep, and the other wakes it only then:
// bytes flowing while nobody sleeps cost no system call.
std::atomic<bool> hostWaiting{false};
std::atomic<bool> readerWaiting{false};
HANDLE arrivedEvent = nullptr;  // auto-reset
HANDLE roomEvent = nullptr;     // auto-reset

DWORD WINAPI readStandardInput(void* input) {
    for (;;) {
        const std::uint32_t end = arrivedEnd.load(std::memory_order_relaxed);
        if (end - takenEnd.load() == kBufferSize) {
            readerWaiting.store(true);
            // Looked at again after saying so: bytes taken meanwhile would
            // not wake it.
            if (end - takenEnd.load() == kBufferSize) WaitForSingleObject(roomEvent, INFINITE);
            readerWaiting.store(false);
            continue;
        }
        const std::uint32_t at = end & (kBufferSize - 1);
        const std::uint32_t room = kBufferSize - (end - takenEnd.load());
        DWORD got = 0;
        const BOOL read = ReadFile(static_cast<HANDLE>(input), buffer + at,
                                   std::min(room, kBufferSize - at), &got, nullptr);
        // A read of nothing ends the input, as a broken pipe does.
        const bool ended = !read || got == 0;
        if (ended) inputEnded.store(true);
        else arrivedEnd.store(end + got);
        if (hostWaiting.load()) SetEvent(arrivedEvent);
        if (ended) return 0;
    }
}

// Whether standard input is a pipe read by the reading thread; decided, and
// the thread started, at the first call. A pipe that cannot be given a thread
// counts as no pipe: the run then ends as it does for a console or a file.
bool readingPipe() {
    if (kind != Kind::Undecided) return kind == Kind::Pipe;
    kind = Kind::Other;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD waiting = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE ||
        !PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr))
        return false;
    buffer = static_cast<char*>(
        VirtualAlloc(nullptr, kBufferSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    arrivedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    roomEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!buffer || !arrivedEvent || !roomEvent) return false;
    HANDLE reader = CreateThread(nullptr, kReaderStack, readStandardInput, input,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!reader) return false;
    CloseHandle(reader);
    kind = Kind::Pipe;
    return true;
}

// The window message calls, once the process has loaded user32.dll. Until
// then the thread has no message queue, so there is nothing to wait for or
// dispatch but input: the host does not load the module itself, which would
// cost its start more than all the rest (the library brings it in).
struct MessageCalls {
    decltype(&MsgWaitForMultipleObjectsEx) wait = nullptr;
    decltype(&PeekMessageA) peek = nullptr;
    decltype(&TranslateMessage) translate = nullptr;
    decltype(&DispatchMessageA) dispatch = nullptr;
};

bool modulesLoaded = false;  // the host's thread alone

const MessageCalls* messageCalls() {
    static MessageCalls calls;
    if (!calls.wait && modulesLoaded && GetModuleHandleA("user32.dll")) {
        calls.peek = systemProcedure<decltype(calls.peek)>("user32.dll", "PeekMessageA");
        calls.translate = systemProcedure<decltype(calls.translate)>("user32.dll", "TranslateMessage");
        calls.dispatch = systemProcedure<decltype(calls.dispatch)>("user32.dll", "DispatchMessageA");
        calls.wait = systemProcedure<decltype(calls.wait)>("user32.dll", "MsgWaitForMultipleObjectsEx");
    }
    return calls.wait && calls.peek && calls.translate && calls.dispatch ? &calls : nullptr;
}

bool nothingArrived() {
    return arrivedEnd.load() == takenEnd.load(std::memory_order_relaxed) && !inputEnded.load();
}

// Sleeps until bytes arrive or the input ends, and with `messages` also until
// a window message is queued. Returns what the wait returned.
DWORD waitForInput(const MessageCalls* messages) {
    hostWaiting.store(true);
    // Looked at again after saying so: bytes that arrived meanwhile would not
    // wake it.
    DWORD result = WAIT_OBJECT_0;
    if (nothingArrived())
        result = messages ? messages->wait(1, &arrivedEvent, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                          : WaitForSingleObject(arrivedEvent, INFINITE);
    hostWaiting.store(false);
    return result;
}

// Standard input that is no pipe, read as it always was: on the host's thread.
std::size_t readDirectly(void* into, std::size_t size) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::size_t got = 0;
    while (got < size) {
        DWORD step = 0;
        const DWORD wanted = size - got > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size - got);
        if (!ReadFile(input, static_cast<char*>(into) + got, wanted, &step, nullptr) || step == 0)
            break;
        got += step;
    }
    return got;
}

}  // namespace

bool peek(std::uint32_t* available) {
    if (!readingPipe()) return false;
    // The end is looked at first: once it is seen, every byte before it is.
    const bool ended = inputEnded.load();
    const std::uint32_t waiting = arrivedEnd.load() - takenEnd.load(std::memory_order_relaxed);
    if (waiting == 0 && ended) return false;
    *available = waiting;
    return true;
}

std::size_t read(void* into, std::size_t size) {
    if (!readingPipe()) return readDirectly(into, size);
    char* out = static_cast<char*>(into);
    std::size_t got = 0;
    while (got < size) {
        const bool ended = inputEnded.load();
        const std::uint32_t begin = takenEnd.load(std::memory_order_relaxed);
        const std::uint32_t waiting = arrivedEnd.load() - begin;
        if (waiting == 0) {
            if (ended) break;
            waitForInput(nullptr);
            continue;
        }
        const std::uint32_t step =
            static_cast<std::uint32_t>(std::min<std::size_t>(size - got, waiting));
        const std::uint32_t at = begin & (kBufferSize - 1);
        const std::uint32_t first = std::min(step, kBufferSize - at);
        std::memcpy(out + got, buffer + at, first);
        std::memcpy(out + got + first, buffer, step - first);
        takenEnd.store(begin + step);
        if (readerWaiting.load()) SetEvent(roomEvent);
        got += step;
    }
    return got;
}

void moduleLoaded() { modulesLoaded = true; }

void idleTurn() {
    const MessageCalls* messages = messageCalls();
    if (readingPipe() && waitForInput(messages) != WAIT_OBJECT_0 + 1) return;
    if (!messages) return;
    MSG message;
    while (messages->peek(&message, nullptr, 0, 0, PM_REMOVE)) {
        messages->translate(&message);
        messages->dispatch(&message);
    }
}

}  // namespace standard_input
}  // namespace platform
