// Linux stand-ins for the Windows calls the host was designed around.
#include "platform/platform.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/lifecycle.h"
#include "platform/registration.h"
#include "platform/resource_blob.h"

extern char** environ;

namespace platform {
namespace {

// Opening this path reaches the running image itself, whatever has become
// of its file since the start.
constexpr char kRunningImage[] = "/proc/self/exe";
constexpr char kDeletedMark[] = " (deleted)";

std::string readRunningImageLink() {
    std::vector<char> buffer(512);
    for (;;) {
        const ssize_t length = readlink(kRunningImage, buffer.data(), buffer.size());
        if (length < 0) return std::string();
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string moduleFileNameImpl() {
    std::string path = readRunningImageLink();
    // Once the file has been replaced or removed, the system marks the name
    // it had. A file that is really named so is still the running image.
    const std::size_t markLength = sizeof kDeletedMark - 1;
    if (path.size() > markLength &&
        path.compare(path.size() - markLength, markLength, kDeletedMark) == 0 &&
        !lifecycle::sameFile(path.c_str(), kRunningImage))
        path.erase(path.size() - markLength);
    return path;
}

std::string runningImagePathImpl() { return kRunningImage; }

std::uint32_t tickCountImpl() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

// Linux has no elevation verb: report a platform outside the NT family.
// The reentrant form skips glibc's check of the zone file on every call.
bool localTimeImpl(std::time_t time, std::tm* local) { return localtime_r(&time, local) != nullptr; }

OsVersion osVersionImpl() { return OsVersion{true, 1, 4, 10}; }

ModuleHandle loadLibraryImpl(const char* path) { return dlopen(path, RTLD_NOW); }

// A bare name would make dlopen search LD_LIBRARY_PATH and the system's
// library folders; the system holds no module of the host's, so only the
// executable's own folder is left.
ModuleHandle loadLibraryFromImpl(const char* name, ModuleFolders folders) {
    if (folders != ModuleFolders::ExecutableThenSystem || std::strchr(name, '/')) return nullptr;
    const std::string executable = moduleFileNameImpl();
    const std::size_t separator = executable.rfind('/');
    if (separator == std::string::npos) return nullptr;
    return dlopen((executable.substr(0, separator + 1) + name).c_str(), RTLD_NOW);
}

void* findSymbolImpl(ModuleHandle module, const char* name) { return dlsym(module, name); }

void freeLibraryImpl(ModuleHandle module) { dlclose(module); }

// The loader's own text names the file already.
std::string moduleLoadErrorImpl(const char* path) {
    const char* text = dlerror();
    return text ? text : std::string(path) + ": cannot be loaded";
}

bool inputIsTerminalImpl() { return isatty(0) == 1; }

std::intptr_t shellExecuteImpl(const char* /*verb*/, const char* file, const char* parameters,
                               int /*show*/) {
    std::vector<std::string> words{file};
    const char* at = parameters ? parameters : "";
    while (*at) {
        while (*at == ' ') ++at;
        const char* end = at;
        while (*end && *end != ' ') ++end;
        if (end != at) words.emplace_back(at, end);
        at = end;
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int error = posix_spawn(&child, file, nullptr, nullptr, argv.data(), environ);
    if (error == 0) return 33;
    return error == ENOENT ? 2 : 5;
}

bool startProcessImpl(const char* file, const char* parameters) {
    return shellExecuteImpl("open", file, parameters, kShowHide) > 32;
}

std::int32_t currentProcessIdImpl() { return static_cast<std::int32_t>(getpid()); }

std::string temporaryFolderImpl() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder && folder[0] == '/' ? folder : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

int messageBoxImpl(const char* text, const char* caption, unsigned /*style*/) {
    std::string line = std::string(caption) + ": " + text + "\n";
    const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    return 1;  // IDOK
}

// A pidfd is never 0 here, but the handle value 0 means failure, so the
// descriptor is kept plus one.
ProcessHandle openProcessImpl(std::int32_t processId) {
    if (processId <= 0) return 0;
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    return fd < 0 ? 0 : static_cast<ProcessHandle>(fd) + 1;
}

WaitResult waitForProcessImpl(ProcessHandle process, std::uint32_t milliseconds) {
    pollfd entry{static_cast<int>(process - 1), POLLIN, 0};
    int timeout = milliseconds > 0x7fffffffu ? -1 : static_cast<int>(milliseconds);
    for (;;) {
        const int ready = poll(&entry, 1, timeout);
        if (ready > 0) return WaitResult::Ended;
        if (ready == 0) return WaitResult::TimedOut;
        if (errno != EINTR) return WaitResult::Failed;
    }
}

void closeProcessImpl(ProcessHandle process) { close(static_cast<int>(process - 1)); }

FileKind fileKindImpl(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0) return FileKind::Missing;
    return S_ISDIR(info.st_mode) ? FileKind::Directory : FileKind::File;
}

bool pathExistsImpl(const char* path) { return access(path, F_OK) == 0; }

// The user's own, as XDG asks of the folders a program creates for its
// data; the umask may narrow it further.
DirectoryResult createDirectoryImpl(const char* path) {
    if (mkdir(path, 0700) == 0) return DirectoryResult::Created;
    return errno == EEXIST ? DirectoryResult::AlreadyExists : DirectoryResult::Failed;
}

bool deleteFileImpl(const char* path) { return unlink(path) == 0; }

long writeChunkImpl(std::intptr_t file, const void* data, std::size_t size) {
    for (;;) {
        const ssize_t written = write(static_cast<int>(file), data, size);
        if (written >= 0 || errno != EINTR) return static_cast<long>(written);
    }
}

}  // namespace

struct Replacement {
    int fd;
    std::string temporary;
    std::string target;
};

std::string replacementPath(const Replacement* file) { return file->temporary; }

namespace {

// "<path>.XXXXXX" as mkstemp names it, but created with the file's own mode
// for the umask to narrow, as it does every new file's: mkstemp's 0600 and a
// chmod after it would ignore the umask.
int createTemporary(const char* path, mode_t mode, std::string* temporary) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        *temporary = std::string(path) + ".";
        for (const unsigned char r : random) *temporary += kLetters[r % (sizeof kLetters - 1)];
        const int fd = open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

Replacement* beginReplacementImpl(const char* path, FileMode mode) {
    std::string temporary;
    const int fd = createTemporary(path, mode == FileMode::Executable ? 0755 : 0644, &temporary);
    if (fd < 0) return nullptr;
    return new Replacement{fd, std::move(temporary), path};
}

bool writeReplacementImpl(Replacement* file, const void* data, std::size_t size,
                          std::size_t* written) {
    return writeAllChunks(file->fd, data, size, written);
}

// Replaced files kept under another name until removeReplacedContent.
std::vector<std::string> replacedFiles;

void removeReplacedContentImpl() {
    for (const std::string& name : replacedFiles) unlink(name.c_str());
    replacedFiles.clear();
}

bool closeReplacementImpl(Replacement* file) {
    const bool closed = close(file->fd) == 0;
    file->fd = -1;
    return closed;
}

bool finishReplacementImpl(Replacement* file, bool keep, OldContent old) {
    const bool closed = file->fd < 0 || close(file->fd) == 0;
    bool kept = false;
    if (keep && closed) {
        // With a second name on the old file, the rename only swaps names;
        // the old blocks are given back when that name goes.
        std::string aside;
        if (old == OldContent::RemoveLater) {
            aside = file->temporary + "-old";
            if (link(file->target.c_str(), aside.c_str()) != 0) aside.clear();
        }
        kept = rename(file->temporary.c_str(), file->target.c_str()) == 0;
        if (!aside.empty()) {
            static const bool removedAtExit = std::atexit(removeReplacedContentImpl) == 0;
            (void)removedAtExit;
            if (kept) replacedFiles.push_back(aside);
            else unlink(aside.c_str());
        }
    }
    if (!kept) unlink(file->temporary.c_str());
    delete file;
    return kept;
}

bool copyExecutableImpl(const char* from, const char* to) {
    std::string content;
    if (!lifecycle::readFile(from, std::numeric_limits<std::size_t>::max(), &content)) return false;
    const WriteResult result =
        replaceWithReplacement(to, content.data(), content.size(), FileMode::Executable);
    return result.opened && result.written == content.size();
}

bool fileSizeImpl(const char* path, std::uint64_t* size) {
    struct stat info {};
    if (stat(path, &info) != 0) return false;
    *size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// The log holds what extensions send: its owner's alone.
constexpr mode_t kLogMode = 0600;

// With O_APPEND the offset after a write is the file's end as that write
// left it.
void reportLength(int fd, std::uint64_t* length) {
    if (!length) return;
    const off_t end = lseek(fd, 0, SEEK_CUR);
    *length = end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// A log that an older host created readable by others is made its owner's
// alone too; nothing is ever widened.
void keepPrivate(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        fchmod(fd, info.st_mode & kLogMode);
}

bool appendTextImpl(const char* path, const char* text, std::size_t size, std::uint64_t* length) {
    if (length) *length = 0;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
    if (fd < 0) return false;
    keepPrivate(fd);
    const bool whole = writeChunkImpl(fd, text, size) == static_cast<long>(size);
    reportLength(fd, length);
    close(fd);
    return whole;
}

// Whether the open file `fd` is known to have no name left (deleted); its
// length goes to `length` (0 when unknown). Asked for alone, the count of
// names and the length cost half of what a whole fstat does.
bool hasNoName(int fd, std::uint64_t* length) {
    struct statx info {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_NLINK | STATX_SIZE, &info) == 0 &&
        (info.stx_mask & STATX_NLINK)) {
        *length = (info.stx_mask & STATX_SIZE) ? info.stx_size : 0;
        return info.stx_nlink == 0;
    }
    struct stat whole {};
    if (fstat(fd, &whole) != 0) return false;
    *length = static_cast<std::uint64_t>(whole.st_size);
    return whole.st_nlink == 0;
}

// The file appendKeptText keeps open.
int keptFile = -1;

void closeKeptFile() {
    if (keptFile >= 0) close(keptFile);
    keptFile = -1;
}

bool appendKeptTextImpl(const char* path, const char* text, std::size_t size,
                        std::uint64_t* length) {
    if (length) *length = 0;
    if (!path) {
        closeKeptFile();
        return true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (keptFile < 0) {
            keptFile = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
            if (keptFile < 0) return false;
            keepPrivate(keptFile);
        }
        const bool whole = writeChunkImpl(keptFile, text, size) == static_cast<long>(size);
        // Another process deletes an oversized log. Looked at after the
        // write: an entry that went to the deleted file, before or after the
        // deletion, is written again to the file now at `path`.
        std::uint64_t end = 0;
        if (!hasNoName(keptFile, &end)) {
            if (length) *length = end;
            return whole;
        }
        closeKeptFile();
    }
    return false;
}

bool emptyFileImpl(const char* path) { return truncate(path, 0) == 0; }

std::string appDataFolderImpl() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return dataHome;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::string();
    return std::string(home) + "/.local/share";
}

std::string userStateFolderImpl() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome && stateHome[0] == '/') return stateHome;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::string();
    return std::string(home) + "/.local/state";
}

std::string manifestExecutablePathImpl(const char* folder, const char* name) {
    return std::string(folder) + "/" + name;
}

std::string ansiToUtf8Impl(const std::string& text) { return text; }

bool usesXmlLiteImpl() { return false; }

bool findTextResourceImpl(std::uint16_t id, std::string* bytes) {
    std::string section;
    return blob::readElfSection(kRunningImage, blob::kSectionName, &section) &&
           blob::findEntry(section, blob::kTextType, id, bytes) && !bytes->empty();
}

bool readVersionEntry(const char* path, std::string* entry) {
    std::string section;
    return blob::readElfSection(path, blob::kSectionName, &section) &&
           blob::findEntry(section, blob::kVersionType, blob::kVersionId, entry) &&
           entry->size() >= 4;
}

std::uint32_t fileVersionInfoSizeImpl(const char* path) {
    std::string entry;
    return readVersionEntry(path, &entry) ? static_cast<std::uint32_t>(entry.size()) : 0;
}

bool fileVersionInfoImpl(const char* path, std::uint32_t size, void* block) {
    std::string entry;
    if (!readVersionEntry(path, &entry) || entry.size() > size) return false;
    std::memcpy(block, entry.data(), entry.size());
    return true;
}

bool ownVersionInfoImpl(std::vector<unsigned char>* block) {
    std::string entry;
    if (!readVersionEntry(kRunningImage, &entry)) return false;
    block->assign(entry.begin(), entry.end());
    return true;
}

bool versionQueryValueImpl(const void* block, std::uint32_t blockSize, const char* subBlock,
                           const void** value, std::uint32_t* length) {
    return blob::queryVersionBlock(block, blockSize, subBlock, value, length);
}

// ---- The host's thread and standard streams -----------------------------

void nothing() {}

void setStandardStreamsBinaryImpl() {
    // Text and binary mode are the same here. A browser that closes its end
    // of the output pipe must make writes fail, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // Room for a whole envelope in the output pipe: a large message then
    // goes out while the browser reads, instead of in 64 KiB steps. The pages
    // are taken only when filled; where the limit is lower this fails, and
    // the pipe stays as it is.
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
}

// Standard input is read ahead, into a buffer that the next reads take first:
// as far as a peek has counted bytes in the pipe, and by the idle turn once it
// has seen input arrive. Frames still leave in order and only through
// readInput, and a peek counts the buffer as waiting input, so nothing else
// can tell; many small frames then cost one read instead of two reads and a
// peek each, and a frame that ends a wait costs no peek of the pipe.
constexpr std::size_t kReadAheadSize = 65536;
char readAhead[kReadAheadSize];
std::size_t readAheadBegin = 0;
std::size_t readAheadEnd = 0;
// Bytes the last peek counted in the pipe that have not been read since.
std::size_t countedInPipe = 0;

// What ended standard input other than its writer going (inputFailure).
std::string inputFailureText;

void noteInputFailure(const char* step, int error) {
    if (inputFailureText.empty())
        inputFailureText = std::string(step) + " failed with error " + std::to_string(error);
}

// One read(2); returns what it gave, 0 at the end of input or on an error.
std::size_t readOnce(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t step = read(STDIN_FILENO, buffer, size);
        if (step > 0) {
            countedInPipe -= std::min(countedInPipe, static_cast<std::size_t>(step));
            return static_cast<std::size_t>(step);
        }
        if (step < 0 && errno == EINTR) continue;
        if (step < 0 && errno == EAGAIN) {
            pollfd entry{STDIN_FILENO, POLLIN, 0};
            if (poll(&entry, 1, -1) < 0 && errno != EINTR) {
                noteInputFailure("wait", errno);
                return 0;
            }
            continue;
        }
        if (step < 0) noteInputFailure("read", errno);
        return 0;
    }
}

std::size_t readInputImpl(void* buffer, std::size_t size) {
    char* out = static_cast<char*>(buffer);
    std::size_t got = std::min(size, readAheadEnd - readAheadBegin);
    std::memcpy(out, readAhead + readAheadBegin, got);
    readAheadBegin += got;
    while (got < size) {
        const std::size_t wanted = size - got;
        if (wanted < kReadAheadSize && countedInPipe > wanted) {
            // The counted bytes are there: this read cannot block.
            readAheadBegin = 0;
            readAheadEnd = readOnce(readAhead, std::min(countedInPipe, kReadAheadSize));
            if (readAheadEnd == 0) break;
            const std::size_t taken = std::min(wanted, readAheadEnd);
            std::memcpy(out + got, readAhead, taken);
            readAheadBegin = taken;
            got += taken;
            continue;
        }
        const std::size_t step = readOnce(out + got, wanted);
        if (step == 0) break;
        got += step;
    }
    return got;
}

bool writeOutputImpl(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const long step = sys.writeChunk(STDOUT_FILENO, bytes, size);
        if (step > 0) {
            bytes += step;
            size -= static_cast<std::size_t>(step);
        } else if (step < 0 && errno == EAGAIN) {
            pollfd entry{STDOUT_FILENO, POLLOUT, 0};
            poll(&entry, 1, -1);
        } else {
            // Nothing written of a non-zero size would be tried again for
            // ever: it counts as failed, as an error does.
            return false;
        }
    }
    return true;
}

// Set by the idle turn when standard input has hung up with nothing left to
// read; the next peek then fails instead of counting 0 bytes again.
bool inputHungUp = false;

bool peekInputImpl(std::uint32_t* available) {
    // The kind of standard input never changes within a process.
    static const bool peekable = [] {
        struct stat info {};
        return fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    }();
    if (!peekable) return false;
    const std::size_t known = readAheadEnd - readAheadBegin + countedInPipe;
    if (known > 0) {
        // At least these are waiting; no need to ask the pipe.
        *available = static_cast<std::uint32_t>(std::min<std::size_t>(known, 0x7fffffff));
        return true;
    }
    int count = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &count) != 0) return false;
    if (count == 0 && inputHungUp) return false;
    countedInPipe = static_cast<std::size_t>(count);
    *available = static_cast<std::uint32_t>(count);
    return true;
}

// Counts wakeHost calls until the idle turn takes them; made by whichever
// thread needs it first.
int wakeDescriptor() {
    static const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return descriptor;
}

void wakeHostImpl() {
    const std::uint64_t one = 1;
    // Fails only once the count is near 2^64: the host is awake then anyway.
    while (write(wakeDescriptor(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

std::string inputFailureImpl() { return inputFailureText; }

void idleTurnImpl() {
    // A socket's peer that stops writing shows as POLLRDHUP, a pipe's as POLLHUP.
    pollfd entries[2] = {{STDIN_FILENO, POLLIN | POLLRDHUP, 0}, {wakeDescriptor(), POLLIN, 0}};
    const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
    const int ready = poll(entries, count, -1);
    if (ready < 0 && errno != EINTR) {
        // Returning would bring the loop straight back here, for ever.
        noteInputFailure("wait", errno);
        inputHungUp = true;
        return;
    }
    if (ready <= 0) return;
    if (count == 2 && (entries[1].revents & POLLIN)) {
        std::uint64_t wakes = 0;
        while (read(entries[1].fd, &wakes, sizeof wakes) < 0 && errno == EINTR) {
        }
    }
    const pollfd& entry = entries[0];
    if ((entry.revents & POLLIN) && readAheadBegin == readAheadEnd) {
        // What has arrived is read at once (the read cannot block now): the
        // peek that follows finds it without asking the pipe again. A read
        // of nothing is the end of input.
        readAheadBegin = 0;
        readAheadEnd = readOnce(readAhead, kReadAheadSize);
        if (readAheadEnd == 0) inputHungUp = true;
        return;
    }
    if (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) inputHungUp = true;
}

const Calls kRealCalls = {
    .moduleFileName = moduleFileNameImpl,
    .runningImagePath = runningImagePathImpl,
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
    .removeReplacedContent = removeReplacedContentImpl,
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
    .initializeApartment = nothing,
    .uninitializeApartment = nothing,
    .setDpiAwareness = nothing,
    .inputIsTerminal = inputIsTerminalImpl,
    .setStandardStreamsBinary = setStandardStreamsBinaryImpl,
    .readInput = readInputImpl,
    .writeOutput = writeOutputImpl,
    .peekInput = peekInputImpl,
    .idleTurn = idleTurnImpl,
    .wakeHost = wakeHostImpl,
    .inputFailure = inputFailureImpl,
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
#if defined(__x86_64__)
    return ExecutableFormat{ExecutableKind::Elf, EM_X86_64, ELFCLASS64};
#elif defined(__i386__)
    return ExecutableFormat{ExecutableKind::Elf, EM_386, ELFCLASS32};
#else
#error "no ELF machine is known for this processor"
#endif
}

char pathSeparator() { return '/'; }

bool isPathSeparator(char c) { return c == '/'; }

std::size_t driveLength(const std::string&) { return 0; }

// "//server/share" is an ordinary path here: leading slashes count as one.
bool isNetworkPath(const std::string&) { return false; }

Calls sys = kRealCalls;

const Calls& realCalls() { return kRealCalls; }

}  // namespace platform
