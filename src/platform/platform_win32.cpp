// The Windows calls, as the host uses them.
#include "platform/platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/lifecycle.h"
#include "platform/output_win32.h"
#include "platform/registration.h"
#include "platform/procedure_win32.h"
#include "platform/standard_input_win32.h"
#include "platform/system_module_win32.h"

namespace platform {
namespace {

std::string moduleFileNameImpl() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameA(GetModuleHandleA(nullptr), buffer.data(),
                                                static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::string();
        if (length < buffer.size()) return std::string(buffer.data(), length);
        if (buffer.size() >= 32768) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t tickCountImpl() { return GetTickCount(); }

bool localTimeImpl(std::time_t time, std::tm* local) { return localtime_s(local, &time) == 0; }

OsVersion osVersionImpl() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const BOOL known = GetVersionExA(&info);
#pragma GCC diagnostic pop
    if (!known) return OsVersion{false, 0, 0, 0};
    return OsVersion{true, info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion};
}

// Whatever a module brings in may give the thread window messages to wait for.
HMODULE noted(HMODULE module) {
    if (module) standard_input::moduleLoaded();
    return module;
}

// The folder of the module at `path` joins the folders where modules are
// looked for by name (restrictModuleSearch), once: the vendor's library may
// load its own companions by name, as it could when the executable's folder
// was searched. Only a host run loads it, from the installation's folder.
void searchModuleFolder(const char* path) {
    static bool added = false;
    const char* slash = std::strrchr(path, '\\');
    if (added || !slash) return;
    using AddDirectory = void*(WINAPI*)(PCWSTR);
    static const auto addDirectory =
        procedure<AddDirectory>(GetModuleHandleA("kernel32.dll"), "AddDllDirectory");
    const int length = static_cast<int>(slash - path);
    const int wide = MultiByteToWideChar(CP_ACP, 0, path, length, nullptr, 0);
    if (!addDirectory || wide <= 0) return;
    std::wstring folder(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, length, &folder[0], wide);
    added = addDirectory(folder.c_str()) != nullptr;
}

bool isFullPath(const char* path) {
    return (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
            (path[2] == '\\' || path[2] == '/')) ||
           (path[0] == '\\' && path[1] == '\\');
}

// A module named by its full path finds the modules it imports beside
// itself, then in the system folder; what it or the system loads later by
// name, as restrictModuleSearch says.
ModuleHandle loadLibraryImpl(const char* path) {
    if (isFullPath(path)) {
        searchModuleFolder(path);
        constexpr DWORD kBesideThenSystem =
            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
        if (HMODULE module = LoadLibraryExA(path, nullptr, kBesideThenSystem)) return noted(module);
        // Systems that predate the flags refuse them as a wrong parameter.
        if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    }
    return noted(LoadLibraryA(path));
}

HMODULE loadFromFolder(const std::string& folder, const char* name) {
    if (folder.empty()) return nullptr;
    const std::string path = folder + "\\" + name;
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The search flags act on this one load only (and on what the module itself
// imports); a process-wide default would also change every later load of the
// vendor's library.
HMODULE loadFromFolders(const char* name, ModuleFolders folders) {
    DWORD flags = LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (folders == ModuleFolders::ExecutableThenSystem) flags |= LOAD_LIBRARY_SEARCH_APPLICATION_DIR;
    if (HMODULE module = LoadLibraryExA(name, nullptr, flags)) return module;
    // Systems that predate the flags (XP, Vista, 7 without KB2533623) refuse
    // them as a wrong parameter: there the same folders are named in full.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    if (folders == ModuleFolders::ExecutableThenSystem) {
        const std::string executable = moduleFileNameImpl();
        const std::size_t separator = executable.find_last_of("\\/");
        if (separator != std::string::npos)
            if (HMODULE module = loadFromFolder(executable.substr(0, separator), name)) return module;
    }
    char system[MAX_PATH];
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    return loadFromFolder(std::string(system, length), name);
}

ModuleHandle loadLibraryFromImpl(const char* name, ModuleFolders folders) {
    return noted(loadFromFolders(name, folders));
}

void* findSymbolImpl(ModuleHandle module, const char* name) {
    return procedure<void*>(static_cast<HMODULE>(module), name);
}

void freeLibraryImpl(ModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

// The system's texts may name the file as "%1"; the others get it in front.
std::string moduleLoadErrorImpl(const char* path) {
    const DWORD error = GetLastError();
    char* buffer = nullptr;
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = size ? std::string(buffer, size) : std::string("cannot be loaded");
    if (buffer) LocalFree(buffer);
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
    const std::size_t insert = text.find("%1");
    if (insert != std::string::npos) text.replace(insert, 2, path);
    else text = std::string(path) + ": " + text;
    return text + " (error " + std::to_string(error) + ")";
}

bool inputIsTerminalImpl() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return input && input != INVALID_HANDLE_VALUE && GetFileType(input) == FILE_TYPE_CHAR;
}

std::intptr_t shellExecuteImpl(const char* verb, const char* file, const char* parameters,
                               int show) {
    static const auto shellExecute =
        systemProcedure<decltype(&ShellExecuteA)>("shell32.dll", "ShellExecuteA");
    if (!shellExecute) return 0;  // what the call returns when out of resources
    return reinterpret_cast<std::intptr_t>(shellExecute(nullptr, verb, file, parameters, nullptr, show));
}

int messageBoxImpl(const char* text, const char* caption, unsigned style) {
    static const auto messageBox = systemProcedure<decltype(&MessageBoxA)>("user32.dll", "MessageBoxA");
    return messageBox ? messageBox(nullptr, text, caption, style) : 0;
}

ProcessHandle openProcessImpl(std::int32_t processId) {
    constexpr DWORD kAllAccess = 0x1FFFFF;
    return reinterpret_cast<ProcessHandle>(
        OpenProcess(kAllAccess, FALSE, static_cast<DWORD>(processId)));
}

WaitResult waitForProcessImpl(ProcessHandle process, std::uint32_t milliseconds) {
    switch (WaitForSingleObject(reinterpret_cast<HANDLE>(process), milliseconds)) {
        case WAIT_OBJECT_0: return WaitResult::Ended;
        case WAIT_TIMEOUT: return WaitResult::TimedOut;
        default: return WaitResult::Failed;
    }
}

void closeProcessImpl(ProcessHandle process) { CloseHandle(reinterpret_cast<HANDLE>(process)); }

FileKind fileKindImpl(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::File;
}

bool pathExistsImpl(const char* path) {
    static const auto pathFileExists =
        systemProcedure<decltype(&PathFileExistsA)>("shlwapi.dll", "PathFileExistsA");
    if (!pathFileExists) return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    return pathFileExists(path) != FALSE;
}

DirectoryResult createDirectoryImpl(const char* path) {
    if (CreateDirectoryA(path, nullptr)) return DirectoryResult::Created;
    return GetLastError() == ERROR_ALREADY_EXISTS ? DirectoryResult::AlreadyExists
                                                  : DirectoryResult::Failed;
}

bool deleteFileImpl(const char* path) { return DeleteFileA(path) != FALSE; }

long writeChunkImpl(std::intptr_t file, const void* data, std::size_t size) {
    DWORD written = 0;
    const DWORD step = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, step, &written, nullptr)) return -1;
    return static_cast<long>(written);
}

// The folder part of `path`, for a temporary file beside it.
std::string folderOf(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    const char* other = std::strrchr(path, '/');
    if (other > slash) slash = other;
    return slash ? std::string(path, slash) : std::string(".");
}

// Whether a failed rename over `path` may be retried by renaming `path`
// aside first: it is in use (a running executable or a loaded library cannot
// be replaced, but can be renamed), and not read-only, which is kept.
bool inUseButWritable(const char* path) {
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Renames `temporary` over `path`, or removes it. When `path` is in use, it
// is renamed aside first and the new file takes its name; the old one stays
// whole throughout, and comes back if the new one cannot take its place. Who
// still runs it keeps it under the other name, which is removed once nothing
// holds it any more.
bool settle(const char* temporary, const char* path) {
    if (MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) return true;
    char aside[MAX_PATH];
    if (inUseButWritable(path) && GetTempFileNameA(folderOf(path).c_str(), "qv", 0, aside)) {
        if (MoveFileExA(path, aside, MOVEFILE_REPLACE_EXISTING)) {
            if (MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
                DeleteFileA(aside);
                return true;
            }
            MoveFileExA(aside, path, MOVEFILE_REPLACE_EXISTING);
        } else {
            DeleteFileA(aside);
        }
    }
    DeleteFileA(temporary);
    return false;
}

}  // namespace

struct Replacement {
    HANDLE file;
    std::string temporary;
    std::string target;
};

std::string replacementPath(const Replacement* file) { return file->temporary; }

namespace {

Replacement* beginReplacementImpl(const char* path, FileMode /*mode*/) {
    char temporary[MAX_PATH];
    if (!GetTempFileNameA(folderOf(path).c_str(), "qv", 0, temporary)) return nullptr;
    // Readable meanwhile: a check may read what has been written so far.
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(temporary);
        return nullptr;
    }
    return new Replacement{file, temporary, path};
}

bool writeReplacementImpl(Replacement* file, const void* data, std::size_t size,
                          std::size_t* written) {
    return writeAllChunks(reinterpret_cast<std::intptr_t>(file->file), data, size, written);
}

bool closeReplacementImpl(Replacement* file) {
    const bool closed = CloseHandle(file->file) != FALSE;
    file->file = INVALID_HANDLE_VALUE;
    return closed;
}

bool finishReplacementImpl(Replacement* file, bool keep, OldContent /*old*/) {
    const bool closed = file->file == INVALID_HANDLE_VALUE || CloseHandle(file->file) != FALSE;
    bool kept = false;
    if (keep && closed) kept = settle(file->temporary.c_str(), file->target.c_str());
    else DeleteFileA(file->temporary.c_str());
    delete file;
    return kept;
}

bool copyExecutableImpl(const char* from, const char* to) {
    char temporary[MAX_PATH];
    if (!GetTempFileNameA(folderOf(to).c_str(), "qv", 0, temporary)) return false;
    if (!CopyFileA(from, temporary, FALSE)) {
        DeleteFileA(temporary);
        return false;
    }
    return settle(temporary, to);
}

bool fileSizeImpl(const char* path, std::uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

// Appending access makes each write land at the end, also when several
// processes write the same file or one of them has emptied it.
HANDLE openForAppending(const char* path, DWORD share) {
    return CreateFileA(path, FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

bool writeWhole(HANDLE file, const char* bytes, std::size_t size) {
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

void reportLength(HANDLE file, std::uint64_t* length) {
    LARGE_INTEGER size;
    if (length && GetFileSizeEx(file, &size)) *length = static_cast<std::uint64_t>(size.QuadPart);
}

bool appendTextImpl(const char* path, const char* text, std::size_t size, std::uint64_t* length) {
    if (length) *length = 0;
    const std::string lines = withCrLf(text, size);
    HANDLE file = openForAppending(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool whole = writeWhole(file, lines.data(), lines.size());
    reportLength(file, length);
    CloseHandle(file);
    return whole;
}

// The file appendKeptText keeps open.
HANDLE keptFile = INVALID_HANDLE_VALUE;

bool appendKeptTextImpl(const char* path, const char* text, std::size_t size,
                        std::uint64_t* length) {
    if (length) *length = 0;
    if (!path) {
        if (keptFile != INVALID_HANDLE_VALUE) CloseHandle(keptFile);
        keptFile = INVALID_HANDLE_VALUE;
        return true;
    }
    if (keptFile == INVALID_HANDLE_VALUE) {
        // Without sharing deletion: a file deleted while a handle is open
        // stays until the handle closes, and what anyone writes to it
        // meanwhile goes with it. Others empty it instead (emptyFile).
        keptFile = openForAppending(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (keptFile == INVALID_HANDLE_VALUE) return false;
    }
    // A log entry, its line ends doubled, fits here: a host logs every frame
    // it reads.
    char lines[2048];
    bool whole;
    if (size <= sizeof lines / 2) {
        whole = writeWhole(keptFile, lines, copyWithCrLf(text, size, lines));
    } else {
        const std::string longer = withCrLf(text, size);
        whole = writeWhole(keptFile, longer.data(), longer.size());
    }
    reportLength(keptFile, length);
    return whole;
}

bool emptyFileImpl(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::string appDataFolderImpl() {
    static const auto specialFolder =
        systemProcedure<decltype(&SHGetSpecialFolderPathA)>("shell32.dll", "SHGetSpecialFolderPathA");
    char folder[460] = {};
    if (specialFolder) specialFolder(nullptr, folder, CSIDL_APPDATA, FALSE);
    return folder;
}

std::string userStateFolderImpl() {
    static const auto specialFolder =
        systemProcedure<decltype(&SHGetSpecialFolderPathA)>("shell32.dll", "SHGetSpecialFolderPathA");
    char folder[460] = {};
    if (specialFolder) specialFolder(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE);
    return folder;
}

std::string manifestExecutablePathImpl(const char*, const char* name) { return name; }

std::string ansiToUtf8Impl(const std::string& text) {
    if (text.empty()) return text;
    const int wide = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &utf16[0], wide);
    const int narrow = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, &utf8[0], narrow, nullptr, nullptr);
    return utf8;
}

bool usesXmlLiteImpl() { return true; }

// The bytes of the executable's own resource `id` of `type`, where the
// module keeps them; false when it has none.
bool ownResource(const char* type, WORD id, const void** data, DWORD* size) {
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), type);
    if (!found) return false;
    HGLOBAL loaded = LoadResource(nullptr, found);
    *data = loaded ? LockResource(loaded) : nullptr;
    *size = SizeofResource(nullptr, found);
    return *data != nullptr;
}

bool findTextResourceImpl(std::uint16_t id, std::string* bytes) {
    const void* data = nullptr;
    DWORD size = 0;
    if (!ownResource("TEXT", id, &data, &size) || size == 0) return false;
    bytes->assign(static_cast<const char*>(data), size);
    return true;
}

// version.dll is no known DLL: imported, it would be looked for beside the
// executable before the system folder, and an installer runs from a
// downloads folder. It is loaded from the system folder when first needed,
// and kept. It brings in no window machinery, so the host's idle wait stays
// as it was (systemModule would have it look for window messages from then
// on, which costs every turn a module look-up).
template <typename Fn>
Fn versionProcedure(const char* name) {
    static const HMODULE module = [] {
        HMODULE loaded = nullptr;
        if (GetModuleHandleExA(0, "version.dll", &loaded)) return loaded;
        return loadFromFolders("version.dll", ModuleFolders::System);
    }();
    return procedure<Fn>(module, name);
}

// The version calls map a file as the loader does, and the loader hands
// back a module already loaded from that path: for the running executable's
// own path that is the running image, even after its file has been renamed
// aside and another put in its place. That file is read from a copy.
class VersionSource {
public:
    explicit VersionSource(const char* path) : path_(path) {
        if (_stricmp(path, moduleFileNameImpl().c_str()) != 0) return;
        char folder[MAX_PATH];
        char copy[MAX_PATH];
        const DWORD length = GetTempPathA(sizeof folder, folder);
        if (length == 0 || length >= sizeof folder || !GetTempFileNameA(folder, "qv", 0, copy) ||
            !CopyFileA(path, copy, FALSE)) {
            path_ = nullptr;
            return;
        }
        copy_ = copy;
        path_ = copy_.c_str();
    }
    ~VersionSource() {
        if (!copy_.empty()) DeleteFileA(copy_.c_str());
    }
    VersionSource(const VersionSource&) = delete;
    VersionSource& operator=(const VersionSource&) = delete;
    // Null when the copy could not be made.
    const char* path() const { return path_; }

private:
    const char* path_;
    std::string copy_;
};

std::uint32_t fileVersionInfoSizeImpl(const char* path) {
    static const auto infoSize =
        versionProcedure<decltype(&GetFileVersionInfoSizeA)>("GetFileVersionInfoSizeA");
    const VersionSource source(path);
    DWORD unused = 0;
    return infoSize && source.path() ? infoSize(source.path(), &unused) : 0;
}

bool fileVersionInfoImpl(const char* path, std::uint32_t size, void* block) {
    static const auto info = versionProcedure<decltype(&GetFileVersionInfoA)>("GetFileVersionInfoA");
    const VersionSource source(path);
    return info && source.path() && info(source.path(), 0, size, block) != FALSE;
}

// A version block begins with its own length in bytes (a 16-bit word).
WORD declaredVersionLength(const void* block) {
    WORD length = 0;
    std::memcpy(&length, block, sizeof length);
    return length;
}

// The version resource as GetFileVersionInfoA leaves it: VerQueryValueA
// writes the ANSI form of a value behind the resource's own bytes, so the
// copy is writable and twice their size plus the 4-byte mark, "FE2X", that
// the system puts right behind them.
bool ownVersionInfoImpl(std::vector<unsigned char>* block) {
    constexpr WORD kVersionResourceId = 1;    // VS_VERSION_INFO
    constexpr WORD kVersionResourceType = 16;  // RT_VERSION, for the ANSI call
    const void* data = nullptr;
    DWORD size = 0;
    if (!ownResource(MAKEINTRESOURCEA(kVersionResourceType), kVersionResourceId, &data, &size) ||
        size < sizeof(WORD))
        return false;
    const WORD length = declaredVersionLength(data);
    if (length < sizeof(WORD) || length > size) return false;
    static const char kMark[4] = {'F', 'E', '2', 'X'};
    block->assign(2 * static_cast<std::size_t>(size) + sizeof kMark, 0);
    std::memcpy(block->data(), data, size);
    std::memcpy(block->data() + length, kMark, sizeof kMark);
    return true;
}

bool versionQueryValueImpl(const void* block, std::uint32_t blockSize, const char* subBlock,
                           const void** value, std::uint32_t* length) {
    // The system walks the block as far as its first word says.
    if (blockSize < sizeof(WORD) || declaredVersionLength(block) > blockSize) return false;
    static const auto query = versionProcedure<decltype(&VerQueryValueA)>("VerQueryValueA");
    void* found = nullptr;
    UINT size = 0;
    if (!query || !query(block, subBlock, &found, &size)) return false;
    *value = found;
    *length = size;
    return true;
}

void initializeApartmentImpl() {
    static const auto initialize = systemProcedure<decltype(&CoInitializeEx)>("ole32.dll", "CoInitializeEx");
    if (initialize) initialize(nullptr, COINIT_APARTMENTTHREADED);
}

void uninitializeApartmentImpl() {
    static const auto uninitialize = systemProcedure<decltype(&CoUninitialize)>("ole32.dll", "CoUninitialize");
    if (uninitialize) uninitialize();
}

void setDpiAwarenessImpl() {
    using ShcoreAwareness = HRESULT(WINAPI*)(int);
    using User32Awareness = BOOL(WINAPI*)();
    // A system without Shcore would otherwise look for it in the working
    // folder and along PATH.
    constexpr int kPerMonitorAware = 2;
    if (auto perMonitor = systemProcedure<ShcoreAwareness>("Shcore.dll", "SetProcessDpiAwareness")) {
        perMonitor(kPerMonitorAware);
    } else if (auto system = systemProcedure<User32Awareness>("user32.dll", "SetProcessDPIAware")) {
        system();
    }
}

void setStandardStreamsBinaryImpl() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool writeOutputImpl(const void* data, std::size_t size) {
    std::size_t written = 0;
    return writeAllChunks(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)), data,
                          size, &written);
}

std::string temporaryFolderImpl() {
    char folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) return std::string();
    std::string path(folder, length);
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::int32_t currentProcessIdImpl() { return static_cast<std::int32_t>(GetCurrentProcessId()); }

// The new process inherits this one's standard streams when they are real
// ones (a pipe, a file, a console), so that what it reports reaches the
// same reader; it starts in its own folder, so that it holds no other.
bool startProcessImpl(const char* file, const char* parameters) {
    std::string commandLine = std::string("\"") + file + "\" " + parameters;
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (usableHandle(output)) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    const std::string folder = folderOf(file);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(file, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

const Calls kRealCalls = {
    .moduleFileName = moduleFileNameImpl,
    .runningImagePath = moduleFileNameImpl,
    .tickCount = tickCountImpl,
    .localTime = localTimeImpl,
    .osVersion = osVersionImpl,
    .loadLibrary = loadLibraryImpl,
    .loadLibraryFrom = loadLibraryFromImpl,
    .findSymbol = findSymbolImpl,
    .freeLibrary = freeLibraryImpl,
    .moduleLoadError = moduleLoadErrorImpl,
    .shellExecute = shellExecuteImpl,
    .messageBox = messageBoxImpl,
    .openProcess = openProcessImpl,
    .waitForProcess = waitForProcessImpl,
    .closeProcess = closeProcessImpl,
    .fileKind = fileKindImpl,
    .pathExists = pathExistsImpl,
    .createDirectory = createDirectoryImpl,
    .deleteFile = deleteFileImpl,
    .copyExecutable = copyExecutableImpl,
    .replaceFile = replaceWithReplacement,
    .beginReplacement = beginReplacementImpl,
    .writeReplacement = writeReplacementImpl,
    .finishReplacement = finishReplacementImpl,
    .closeReplacement = closeReplacementImpl,
    .removeReplacedContent = [] {},
    .writeChunk = writeChunkImpl,
    .fileSize = fileSizeImpl,
    .appendText = appendTextImpl,
    .appendKeptText = appendKeptTextImpl,
    .emptyFile = emptyFileImpl,
    .appDataFolder = appDataFolderImpl,
    .userStateFolder = userStateFolderImpl,
    .manifestExecutablePath = manifestExecutablePathImpl,
    .ansiToUtf8 = ansiToUtf8Impl,
    .usesXmlLite = usesXmlLiteImpl,
    .beginDigest = crypto::beginDigest,
    .addToDigest = crypto::addToDigest,
    .finishDigest = crypto::finishDigest,
    .verifySignature = crypto::verifySignature,
    .findTextResource = findTextResourceImpl,
    .fileVersionInfoSize = fileVersionInfoSizeImpl,
    .fileVersionInfo = fileVersionInfoImpl,
    .ownVersionInfo = ownVersionInfoImpl,
    .versionQueryValue = versionQueryValueImpl,
    .registryCreateKey = registration::createKey,
    .registrySetDefault = registration::setDefault,
    .registryCloseKey = registration::closeKey,
    .initializeApartment = initializeApartmentImpl,
    .uninitializeApartment = uninitializeApartmentImpl,
    .setDpiAwareness = setDpiAwarenessImpl,
    .inputIsTerminal = inputIsTerminalImpl,
    .setStandardStreamsBinary = setStandardStreamsBinaryImpl,
    .readInput = standard_input::read,
    .writeOutput = writeOutputImpl,
    .peekInput = standard_input::peek,
    .idleTurn = standard_input::idleTurn,
    .wakeHost = standard_input::wakeHost,
    .inputFailure = standard_input::failure,
    .registrationPlaces = registration::places,
    .readRegistration = registration::read,
    .machineRegistrationPlaces = registration::machinePlaces,
    .readMachineRegistration = registration::readMachine,
    .sandboxedBrowsers = registration::sandboxedBrowsers,
    .removeRegistration = registration::remove,
    .writeUninstallEntry = registration::writeUninstallEntry,
    .removeUninstallEntry = registration::removeUninstallEntry,
    .removeDirectory = lifecycle::removeDirectory,
    .listFolder = lifecycle::listFolder,
    .sameFile = lifecycle::sameFile,
    .canExecute = lifecycle::canExecute,
    .readFile = lifecycle::readFile,
    .readRegularFile = lifecycle::readRegularFile,
    .temporaryFolder = temporaryFolderImpl,
    .currentProcessId = currentProcessIdImpl,
    .startProcess = startProcessImpl,
    .openConsole = lifecycle::openConsole,
    .writeConsole = lifecycle::writeConsole,
    .lockFile = lifecycle::lockFile,
    .unlockFile = lifecycle::unlockFile,
};

}  // namespace

ExecutableFormat ownExecutableFormat() {
    return ExecutableFormat{ExecutableKind::Pe, IMAGE_FILE_MACHINE_I386, 0};
}

// A reference of its own either way: the module stays, whoever else lets go
// of it.
HMODULE systemModule(const char* name) {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(0, name, &module)) return module;
    return static_cast<HMODULE>(loadLibraryFromImpl(name, ModuleFolders::System));
}

void restrictModuleSearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
    if (auto setDefault = procedure<SetDefaultDirectories>(kernel, "SetDefaultDllDirectories"))
        if (setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)) return;
    using SetDirectory = BOOL(WINAPI*)(LPCSTR);
    if (auto setDirectory = procedure<SetDirectory>(kernel, "SetDllDirectoryA")) setDirectory("");
}

char pathSeparator() { return '\\'; }

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t driveLength(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

bool isNetworkPath(const std::string& path) {
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

Calls sys = kRealCalls;

const Calls& realCalls() { return kRealCalls; }

}  // namespace platform
