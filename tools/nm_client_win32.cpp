// Starting and talking to a host process on Windows: anonymous pipes made
// with CreatePipe, so that the host's PeekNamedPipe works on its input.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "nm_client.h"

namespace nmclient {
namespace {

// Handles are kept in the std::intptr_t fields the header shares with the POSIX side, where -1
// marks a closed one.
HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t valueOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Quotes one word for the C runtime's split of a command line.
std::string quoted(const std::string& word) {
    // A non-empty word without a space, tab or quote is passed as it is; anything else, including
    // the empty word, is wrapped in quotes.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only before a quote.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// Reads what is waiting without blocking; false at end of stream.
bool drain(HANDLE pipe, std::string* into, std::size_t* counted = nullptr) {
    for (;;) {
        DWORD waiting = 0;
        // PeekNamedPipe reports, without blocking, how many bytes are waiting. It fails once the
        // pipe is broken, which is taken as end of stream.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;
        if (waiting == 0) return true;
        std::string chunk(waiting, '\0');
        DWORD got = 0;
        // Reading exactly the peeked count keeps ReadFile from blocking.
        if (!ReadFile(pipe, &chunk[0], waiting, &got, nullptr)) return false;
        into->append(chunk, 0, got);
        if (counted) *counted += got;
    }
}

}  // namespace

// Input is closed first so the host sees end of input. A host still running is terminated with
// exit code 1 and waited for up to 5 seconds before its handle is closed.
HostProcess::~HostProcess() {
    closeInput();
    closeOutput();
    if (error_ != -1) CloseHandle(handleOf(error_));
    if (pid_ && !exited_) {
        TerminateProcess(handleOf(pid_), 1);
        WaitForSingleObject(handleOf(pid_), 5000);
    }
    if (pid_) CloseHandle(handleOf(pid_));
}

bool HostProcess::start(const Options& options) {
    // Every pipe end starts inheritable; the client's three ends are made non-inheritable just
    // below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0))
        return false;
    // The client's own ends must not reach the child, or the child would
    // never see its input end.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (options.inputIsMessagePipe) {
        // A message-mode pipe hands its reader empty messages and, for a
        // message longer than the read, ERROR_MORE_DATA.
        CloseHandle(inRead);
        CloseHandle(inWrite);
        char name[96];
        // The process ID and this counter together make each pipe name unique for every
        // HostProcess started.
        static LONG made = 0;
        std::snprintf(name, sizeof name, "\\\\.\\pipe\\nm-client-%lu-%ld",
                      GetCurrentProcessId(), InterlockedIncrement(&made));
        // A single outbound instance: the client writes and the host reads.
        inWrite = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536,
                                   65536, 0, nullptr);
        // FILE_WRITE_ATTRIBUTES lets SetNamedPipeHandleState switch this handle to message read
        // mode. &inherit makes it inheritable, like the anonymous end it replaces.
        inRead = CreateFileA(name, GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, &inherit, OPEN_EXISTING, 0,
                             nullptr);
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (inWrite == INVALID_HANDLE_VALUE || inRead == INVALID_HANDLE_VALUE ||
            !SetNamedPipeHandleState(inRead, &mode, nullptr, nullptr))
            return false;
    }
    const bool inputOpened = !options.inputPath.empty() || options.inputIsNull;
    // A file or the NUL device replaces the pipe as the host's input, and a named file is opened
    // for reading and writing. The pipe's write end is closed at the end of start, so write()
    // returns false.
    if (inputOpened) {
        CloseHandle(inRead);
        const bool named = !options.inputPath.empty();
        inRead = CreateFileA(named ? options.inputPath.c_str() : "NUL",
                             GENERIC_READ | (named ? GENERIC_WRITE : 0),
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    }

    std::string commandLine =
        quoted(options.programPath.empty() ? options.executable : options.programPath);
    // Each word is quoted on its own and joined with single spaces, so the host's C runtime splits
    // the line back into the same words.
    for (const std::string& argument : options.arguments) commandLine += " " + quoted(argument);

    std::string block;
    // With no added variables, the block stays empty and the host inherits the client's
    // environment.
    if (!options.environment.empty()) {
        char* strings = GetEnvironmentStringsA();
        for (const char* at = strings; *at; at += std::strlen(at) + 1) {
            const std::string entry = at;
            bool replaced = false;
            for (const std::string& added : options.environment)
                if (_strnicmp(added.c_str(), entry.c_str(), added.find('=') + 1) == 0) replaced = true;
            if (!replaced) block += entry + '\0';
        }
        FreeEnvironmentStringsA(strings);
        for (const std::string& added : options.environment) block += added + '\0';
        // The block is NAME=value strings, each ending in a NUL, followed by one more NUL.
        block += '\0';
    }

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // STARTF_USESTDHANDLES, together with handle inheritance turned on, gives the host these three
    // ends as its standard handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process;
    const BOOL started = CreateProcessA(
        options.executable.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
        block.empty() ? nullptr : &block[0],
        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &startup,
        &process);
    // The client's copies of the host's ends are closed either way, so reads see end of stream
    // once the host and whatever inherited its handles have closed theirs.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        return false;
    }
    CloseHandle(process.hThread);
    // pid_ holds the process handle, not a numeric ID: running, wait and the destructor use it as
    // a handle, and processId() returns that value.
    pid_ = valueOf(process.hProcess);
    input_ = valueOf(inWrite);
    output_ = valueOf(outRead);
    error_ = valueOf(errRead);
    if (inputOpened) closeInput();
    return true;
}

bool HostProcess::write(const std::string& bytes) {
    if (input_ == -1) return false;
    // WriteFile blocks, so a separate thread writes while this one drains output every
    // millisecond; a host blocked on a full output pipe can then keep reading. `ok` is set only by
    // the writer and read after join.
    std::atomic<bool> done{false};
    bool ok = true;
    HANDLE pipe = handleOf(input_);
    std::thread writer([&] {
        std::size_t sent = 0;
        // Nothing is a write of its own too: an empty message on a message pipe.
        DWORD none = 0;
        if (bytes.empty() && !WriteFile(pipe, "", 0, &none, nullptr)) ok = false;
        while (sent < bytes.size()) {
            DWORD step = 0;
            if (!WriteFile(pipe, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), &step,
                           nullptr)) {
                ok = false;
                break;
            }
            sent += step;
        }
        done = true;
    });
    while (!done) {
        if (output_ != -1) {
            std::string got;
            // On end of stream, closeOutput also marks the output ended, so pump returns false
            // afterwards.
            if (!drain(handleOf(output_), &got, &received_)) closeOutput();
            reader_.feed(got.data(), got.size());
        }
        Sleep(1);
    }
    writer.join();
    return ok;
}

void HostProcess::closeInput() {
    if (input_ != -1) CloseHandle(handleOf(input_));
    input_ = -1;
}

void HostProcess::closeOutput() {
    if (output_ != -1) CloseHandle(handleOf(output_));
    output_ = -1;
    outputEnded_ = true;
}

bool HostProcess::pump(int timeoutMs) {
    // Anonymous pipes give no way to wait for data here, so this polls every millisecond and
    // drains standard error on each pass. Unsigned subtraction of tick counts stays correct when
    // GetTickCount wraps, and a negative timeoutMs means no limit.
    const DWORD start = GetTickCount();
    for (;;) {
        if (output_ == -1) return false;
        errorText();
        std::string got;
        const bool open = drain(handleOf(output_), &got, &received_);
        reader_.feed(got.data(), got.size());
        if (!open) closeOutput();
        // True as soon as any output arrived, even if the stream ended in the same pass.
        if (!got.empty()) return true;
        if (!open) return false;
        if (timeoutMs >= 0 && GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
        Sleep(1);
    }
}

bool HostProcess::running() {
    if (exited_ || !pid_) return false;
    // A zero-timeout wait tells whether the process has ended; the exit code is then fetched once
    // and cached. signal_ is never set on this side.
    if (WaitForSingleObject(handleOf(pid_), 0) != WAIT_OBJECT_0) return true;
    DWORD code = 0;
    GetExitCodeProcess(handleOf(pid_), &code);
    exited_ = true;
    exitCode_ = static_cast<int>(code);
    return false;
}

int HostProcess::wait(int timeoutMs) {
    const DWORD start = GetTickCount();
    while (running()) {
        if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) {
            // When the time passes, the host is terminated with exit code 1, but wait reports -1
            // as on POSIX.
            TerminateProcess(handleOf(pid_), 1);
            WaitForSingleObject(handleOf(pid_), 5000);
            exited_ = true;
            exitCode_ = -1;
            break;
        }
        // Draining standard output and standard error every millisecond lets a host blocked on a
        // full pipe finish.
        if (output_ != -1) {
            std::string got;
            if (!drain(handleOf(output_), &got, &received_)) closeOutput();
            reader_.feed(got.data(), got.size());
        }
        errorText();
        Sleep(1);
    }
    // One last drain picks up standard error written just before the host ended.
    errorText();
    return exitCode_;
}

const std::string& HostProcess::errorText() {
    // The handle is closed once its end of stream is seen, so later calls only return the
    // collected text.
    if (error_ != -1 && !drain(handleOf(error_), &errorText_)) {
        CloseHandle(handleOf(error_));
        error_ = -1;
    }
    return errorText_;
}

}  // namespace nmclient
