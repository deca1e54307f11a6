#include "platform/lifecycle.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

bool runningExecutableDeletable() { return true; }

bool installReportsOnConsole() { return true; }

bool hostRunRefusesTerminal() { return true; }

const char* managedRemovalRefusal() {
    return "this host was installed by a package for every user of this machine: nothing was "
           "removed; remove the package with the package manager (on Debian: sudo apt remove "
           "quorvane-host)";
}

// mkstemp's six characters, then "-old" when the replaced file was kept
// aside until the process ended.
bool isReplacementLeftover(const std::string& name, const std::vector<std::string>& replacedNames) {
    constexpr std::size_t kRandom = 6;
    for (const std::string& replaced : replacedNames) {
        const std::size_t start = replaced.size() + 1;
        if (name.size() < start + kRandom || name.compare(0, replaced.size(), replaced) != 0 ||
            name[replaced.size()] != '.')
            continue;
        const std::string rest = name.substr(start + kRandom);
        if (rest != "" && rest != "-old") continue;
        bool random = true;
        for (std::size_t i = start; i < start + kRandom; ++i) {
            const char c = name[i];
            random = random && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        }
        if (random) return true;
    }
    return false;
}

namespace lifecycle {

bool removeDirectory(const char* path) { return rmdir(path) == 0; }

bool listFolder(const char* path, std::vector<std::string>* names) {
    DIR* folder = opendir(path);
    if (!folder) return false;
    names->clear();
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names->push_back(entry->d_name);
    }
    closedir(folder);
    return true;
}

bool sameFile(const char* first, const char* second) {
    struct stat a {}, b {};
    return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool canExecute(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

bool readFile(const char* path, std::size_t limit, std::string* bytes) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes->clear();
    char chunk[65536];
    bool whole = true;
    while (bytes->size() < limit) {
        const ssize_t got = read(fd, chunk, std::min(sizeof chunk, limit - bytes->size()));
        if (got == 0) break;
        if (got < 0) {
            whole = false;
            break;
        }
        bytes->append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return whole;
}

namespace {

ReadResult failureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return ReadResult::Missing;
        case EACCES:
        case EPERM: return ReadResult::Denied;
        default: return ReadResult::Failed;
    }
}

ReadResult kindOf(mode_t mode) {
    if (S_ISREG(mode)) return ReadResult::Read;
    return S_ISDIR(mode) ? ReadResult::Directory : ReadResult::NotRegular;
}

}  // namespace

// Opening a FIFO for reading waits for a writer, and a device may do
// anything: neither is opened when stat already shows it. What is swapped in
// between is opened without waiting, and refused by its fstat.
ReadResult readRegularFile(const char* path, std::size_t limit, std::string* bytes) {
    bytes->clear();
    struct stat info {};
    if (stat(path, &info) != 0) return failureOf(errno);
    if (kindOf(info.st_mode) != ReadResult::Read) return kindOf(info.st_mode);
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failureOf(errno);
    ReadResult result = ReadResult::Read;
    if (fstat(fd, &info) != 0) result = ReadResult::Failed;
    else result = kindOf(info.st_mode);
    char chunk[65536];
    while (result == ReadResult::Read && bytes->size() < limit) {
        const ssize_t got = read(fd, chunk, std::min(sizeof chunk, limit - bytes->size()));
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) result = failureOf(errno);
        else bytes->append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    if (result != ReadResult::Read) bytes->clear();
    return result;
}

// Standard output and error are there whether or not a terminal is.
bool openConsole() { return true; }

bool writeConsole(ConsoleStream stream, const char* text, std::size_t size) {
    const int fd = stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    std::size_t written = 0;
    return writeAllChunks(fd, text, size, &written);
}

}  // namespace lifecycle

struct FileLock {
    int fd;
};

namespace lifecycle {

FileLock* lockFile(const char* path, std::uint32_t milliseconds) {
    // Read access is enough for flock, so a lock file made read-only still
    // serves; a FIFO or a link in its place is no lock file.
    const int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Holders keep it for a check and a rename: a short wait in small steps,
    // never a wait that could outlast a stuck holder.
    constexpr std::uint32_t kStep = 5;
    for (std::uint32_t waited = 0;; waited += kStep) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return new FileLock{fd};
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= milliseconds) break;
        const timespec step{0, static_cast<long>(kStep) * 1000000L};
        nanosleep(&step, nullptr);
    }
    close(fd);
    return nullptr;
}

void unlockFile(FileLock* lock) {
    if (!lock) return;
    flock(lock->fd, LOCK_UN);
    close(lock->fd);
    delete lock;
}

}  // namespace lifecycle
}  // namespace platform
