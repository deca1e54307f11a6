#include "platform/lifecycle.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/output_win32.h"

namespace platform {

bool runningExecutableDeletable() { return false; }

bool installReportsOnConsole() { return false; }

bool hostRunRefusesTerminal() { return false; }

const char* managedRemovalRefusal() {
    return "this host was installed by a package for every user of this machine: nothing was "
           "removed; an administrator removes the package in Apps & features or with "
           "msiexec /x";
}

bool isReplacementLeftover(const std::string& name, const std::vector<std::string>&) {
    constexpr char kPrefix[] = "qv";
    constexpr char kSuffix[] = ".tmp";
    const std::size_t prefix = sizeof kPrefix - 1;
    const std::size_t suffix = sizeof kSuffix - 1;
    if (name.size() <= prefix + suffix || name.size() > prefix + 4 + suffix) return false;
    if (_strnicmp(name.c_str(), kPrefix, prefix) != 0 ||
        _stricmp(name.c_str() + name.size() - suffix, kSuffix) != 0)
        return false;
    for (std::size_t i = prefix; i < name.size() - suffix; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

namespace lifecycle {
namespace {

HANDLE consoleOutput = nullptr;
HANDLE consoleError = nullptr;

// The identity of an existing file or folder: its volume and index.
bool identify(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL known = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return known != FALSE;
}

}  // namespace

bool removeDirectory(const char* path) { return RemoveDirectoryA(path) != FALSE; }

bool listFolder(const char* path, std::vector<std::string>* names) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(path) + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    names->clear();
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
            names->push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

bool sameFile(const char* first, const char* second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return identify(first, &a) && identify(second, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool canExecute(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool readFile(const char* path, std::size_t limit, std::string* bytes) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    char chunk[65536];
    bool whole = true;
    while (bytes->size() < limit) {
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(sizeof chunk, limit - bytes->size()));
        if (!ReadFile(file, chunk, wanted, &got, nullptr)) {
            whole = false;
            break;
        }
        if (got == 0) break;
        bytes->append(chunk, got);
    }
    CloseHandle(file);
    return whole;
}

namespace {

ReadResult failureOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ReadResult::Missing;
        case ERROR_ACCESS_DENIED: return ReadResult::Denied;
        default: return ReadResult::Failed;
    }
}

}  // namespace

// A name such as "CON" or "\\.\pipe\x" opens a device or a pipe, whose
// read may wait for ever: the attributes are looked at first, and the type
// of what was opened before anything is read from it.
ReadResult readRegularFile(const char* path, std::size_t limit, std::string* bytes) {
    bytes->clear();
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return failureOf(GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ReadResult::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return ReadResult::NotRegular;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failureOf(GetLastError());
    ReadResult result = GetFileType(file) == FILE_TYPE_DISK ? ReadResult::Read : ReadResult::NotRegular;
    char chunk[65536];
    while (result == ReadResult::Read && bytes->size() < limit) {
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(sizeof chunk, limit - bytes->size()));
        if (!ReadFile(file, chunk, wanted, &got, nullptr)) result = failureOf(GetLastError());
        else if (got == 0) break;
        else bytes->append(chunk, got);
    }
    CloseHandle(file);
    if (result != ReadResult::Read) bytes->clear();
    return result;
}

// A GUI program has standard streams only when its starter handed some over
// (a pipe, a file). Started from a console without them, it writes to that
// console instead; the new handle is made inheritable and the standard one,
// so that a process it starts writes there too.
bool openConsole() {
    if (consoleOutput) return true;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (usableHandle(output)) {
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        consoleOutput = output;
        consoleError = usableHandle(error) ? error : output;
        return true;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                 nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
    SetStdHandle(STD_OUTPUT_HANDLE, console);
    SetStdHandle(STD_ERROR_HANDLE, console);
    consoleOutput = consoleError = console;
    // The shell did not wait for a GUI program: its prompt is already there.
    return writeConsole(ConsoleStream::Output, "\n", 1);
}

bool writeConsole(ConsoleStream stream, const char* text, std::size_t size) {
    HANDLE handle = stream == ConsoleStream::Output ? consoleOutput : consoleError;
    if (!handle) return false;
    const std::string lines = withCrLf(text, size);
    std::size_t written = 0;
    return writeAllChunks(reinterpret_cast<std::intptr_t>(handle), lines.data(), lines.size(), &written);
}

}  // namespace lifecycle

struct FileLock {
    HANDLE file;
};

namespace lifecycle {

FileLock* lockFile(const char* path, std::uint32_t milliseconds) {
    // Shared for every access, so that the lock never keeps another process
    // from opening, replacing or removing the file: only the byte range
    // locked is exclusive. Read access is enough for LockFileEx.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return nullptr;
    }
    // Holders keep it for a check and a rename: a short wait in small steps,
    // never a wait that could outlast a stuck holder.
    // Sleep's steps are coarser than asked: the time passed is measured.
    const DWORD start = GetTickCount();
    for (;;) {
        OVERLAPPED at = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return new FileLock{file};
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount() - start >= milliseconds) break;
        Sleep(5);
    }
    CloseHandle(file);
    return nullptr;
}

void unlockFile(FileLock* lock) {
    if (!lock) return;
    OVERLAPPED at = {};
    UnlockFileEx(lock->file, 0, 1, 0, &at);
    CloseHandle(lock->file);
    delete lock;
}

}  // namespace lifecycle
}  // namespace platform
