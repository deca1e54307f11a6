#include "platform/standard_input_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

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
// Each side sets the other's event after every change it makes (a chunk
// arrived, bytes taken, the end), and each wait looks at its condition again
// when it wakes: simple enough to be seen correct by reading.
HANDLE arrivedEvent = nullptr;  // auto-reset
HANDLE roomEvent = nullptr;     // auto-reset
// What ended the input, when it was not the writer: the step (a read or a
// wait) in the high half and the system's error code in the low half, set
// once by whichever thread failed first, before inputEnded.
enum class FailedStep : std::uint32_t { None, Read, Wait };
std::atomic<std::uint64_t> failed{0};

void endInput(FailedStep step, DWORD code) {
    std::uint64_t none = 0;
    if (step != FailedStep::None)
        failed.compare_exchange_strong(none, std::uint64_t(step) << 32 | code);
    inputEnded.store(true);
    SetEvent(arrivedEvent);
}

DWORD WINAPI readStandardInput(void* input) {
    for (;;) {
        const std::uint32_t end = arrivedEnd.load(std::memory_order_relaxed);
        while (end - takenEnd.load() == kBufferSize) {
            if (WaitForSingleObject(roomEvent, INFINITE) != WAIT_OBJECT_0) {
                endInput(FailedStep::Wait, GetLastError());
                return 0;
            }
        }
        const std::uint32_t at = end & (kBufferSize - 1);
        const std::uint32_t room = kBufferSize - (end - takenEnd.load());
        DWORD got = 0;
        const BOOL read = ReadFile(static_cast<HANDLE>(input), buffer + at,
                                   std::min(room, kBufferSize - at), &got, nullptr);
        const DWORD error = read ? ERROR_SUCCESS : GetLastError();
        // A read of 0 bytes is an empty write or message, not the end; a
        // message longer than the read leaves the rest for the next one.
        if (got > 0 && (read || error == ERROR_MORE_DATA)) {
            arrivedEnd.store(end + got);
            SetEvent(arrivedEvent);
        }
        if (read || error == ERROR_MORE_DATA) continue;
        const bool writerGone = error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
        endInput(writerGone ? FailedStep::None : FailedStep::Read, error);
        return 0;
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

// The event that wakeHost sets, made by whichever thread needs it first.
HANDLE wakeEvent() {
    static const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return event;
}

enum class Woken { Input, Wake, Message, Failed };

// One wait for a sign that input arrived or ended, and for the idle turn
// also for wakeHost and, with `messages`, for a queued window message. A
// failed wait ends the input: waiting again would fail again at once.
Woken waitOnce(bool idle, const MessageCalls* messages) {
    HANDLE handles[2] = {arrivedEvent, idle ? wakeEvent() : nullptr};
    const DWORD count = handles[1] ? 2 : 1;
    const DWORD result =
        messages ? messages->wait(count, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                 : WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) return Woken::Input;
    if (count == 2 && result == WAIT_OBJECT_0 + 1) return Woken::Wake;
    if (messages && result == WAIT_OBJECT_0 + count) return Woken::Message;
    endInput(FailedStep::Wait, result == WAIT_FAILED ? GetLastError() : result);
    return Woken::Failed;
}

// Sleeps until bytes have arrived or the input has ended; for the idle turn
// (`idle`) also until wakeHost is called or, with `messages`, a window
// message is queued. The arrival event may be left over from bytes already
// taken: only the condition itself ends the wait for input.
Woken waitForInput(bool idle, const MessageCalls* messages) {
    for (;;) {
        if (!nothingArrived()) return Woken::Input;
        const Woken woken = waitOnce(idle, messages);
        if (woken != Woken::Input) return woken;
    }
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
            if (ended || waitForInput(false, nullptr) == Woken::Failed) break;
            continue;
        }
        const std::uint32_t step =
            static_cast<std::uint32_t>(std::min<std::size_t>(size - got, waiting));
        const std::uint32_t at = begin & (kBufferSize - 1);
        const std::uint32_t first = std::min(step, kBufferSize - at);
        std::memcpy(out + got, buffer + at, first);
        std::memcpy(out + got + first, buffer, step - first);
        takenEnd.store(begin + step);
        SetEvent(roomEvent);
        got += step;
    }
    return got;
}

void moduleLoaded() { modulesLoaded = true; }

void idleTurn() {
    const MessageCalls* messages = messageCalls();
    if (readingPipe()) {
        if (waitForInput(true, messages) != Woken::Message) return;
    }
    if (!messages) return;
    MSG message;
    while (messages->peek(&message, nullptr, 0, 0, PM_REMOVE)) {
        messages->translate(&message);
        messages->dispatch(&message);
    }
}

void wakeHost() {
    if (HANDLE event = wakeEvent()) SetEvent(event);
}

std::string failure() {
    const std::uint64_t what = failed.load();
    const auto step = static_cast<FailedStep>(what >> 32);
    if (step == FailedStep::None) return std::string();
    return std::string(step == FailedStep::Read ? "read" : "wait") + " failed with error " +
           std::to_string(static_cast<std::uint32_t>(what));
}

}  // namespace standard_input
}  // namespace platform
