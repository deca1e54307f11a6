// The operating-system calls the host needs, declared once.
//
// Every call goes through the table `platform::sys`, whose members start out
// pointing at the real implementation (platform_win32.cpp or
// platform_posix.cpp; the build picks one). A test may point a member at a
// fake to make one call fail and watch the caller take its failure path;
// `platform::ScopedCall` puts the real one back when the test's scope ends.
//
// Paths are narrow strings in the system's narrow encoding (the ANSI code page
// on Windows, bytes on Linux). Nothing here logs or shows anything unless its
// comment says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

// The separator between folders in a path: '\\' on Windows, '/' on Linux.
char pathSeparator();

// Whether `c` ends a folder's name in a path: '\\' and '/' on Windows, '/'
// alone on Linux.
bool isPathSeparator(char c);

// The length of the drive ("C:") that begins `path`: 2 on Windows when the
// second character is a colon, else 0. Always 0 on Linux, which has no drives.
std::size_t driveLength(const std::string& path);

// Whether `path` lies on a network share: on Windows, it begins with two
// backslashes (then the server's and the share's names). Never on Linux.
bool isNetworkPath(const std::string& path);

// What the executables of this build are: PE images for Windows, ELF files
// for Linux, and for which processor (the PE header's machine, or the ELF
// header's e_machine and class: 1 for 32-bit, 2 for 64-bit).
enum class ExecutableKind { Pe, Elf };
struct ExecutableFormat {
    ExecutableKind kind;
    std::uint16_t machine;
    std::uint8_t elfClass;  // 0 for PE
};
ExecutableFormat ownExecutableFormat();

// The longest path, terminating NUL included, that the host's fixed path
// buffers hold (MAX_PATH on Windows; the same limit is kept on Linux).
constexpr std::size_t kMaxPath = 260;

using ModuleHandle = void*;
using ProcessHandle = std::intptr_t;
using RegistryKey = void*;
// A file being written in place of another (see beginReplacement).
struct Replacement;
// A SHA-256 digest being computed (see beginDigest).
struct Digest;
// An exclusive lock on a file, held until unlockFile (see lockFile).
struct FileLock;

enum class FileKind { Missing, File, Directory };
enum class DirectoryResult { Created, AlreadyExists, Failed };
enum class WaitResult { Ended, TimedOut, Failed };
enum class FileMode { Data, Executable };
// The folders a module named without a folder is looked for in. Neither
// ever includes the working folder, PATH or the loader's search path, which
// others may be able to write to.
enum class ModuleFolders {
    System,                // Windows: System32 alone; Linux: none
    ExecutableThenSystem,  // the running executable's folder, then as System
};
// What becomes of the content a replacement file replaces: removed at once,
// or kept under another name until removeReplacedContent, so that giving back
// a large file's blocks does not hold up an answer that waits on it.
enum class OldContent { RemoveNow, RemoveLater };
// What the system's verifier says of a signature; Unavailable when the
// cryptography could not be loaded or the key not be read.
enum class SignatureResult { Valid, Invalid, Unavailable };

// What a registration place holds (see readRegistration).
enum class RegistrationState {
    Missing,  // nothing: no key, no link
    Names,    // a manifest path
    Other,    // something else: a key without a text value, a file that is no link
};
// What reading a file for a check found (see readRegularFile).
enum class ReadResult {
    Read,        // a regular file, read
    Missing,     // nothing by that name
    Denied,      // this user may not read it, or not reach it
    Directory,   // a folder
    NotRegular,  // a FIFO, a device, a socket: nothing a check reads
    Failed,      // opened, but reading failed
};
// The streams a command-line mode writes its results to.
enum class ConsoleStream { Output, Error };

// What the system's list of installed programs shows of an installation.
struct UninstallEntry {
    std::string displayName;
    std::string displayVersion;
    std::string publisher;
    std::string installLocation;
    std::string uninstallString;  // the command line that removes it
};

struct OsVersion {
    bool known;            // false when the query itself failed
    std::uint32_t platformId;  // 2 is the NT family
    std::uint32_t major;
    std::uint32_t minor;
};

// The outcome of writing a whole file: whether it could be created, and how
// many bytes reached it before a failure.
struct WriteResult {
    bool opened;
    std::size_t written;
};

constexpr unsigned kMessageBoxIconError = 0x10;
constexpr unsigned kMessageBoxSystemModal = 0x1000;
constexpr unsigned kMessageBoxSetForeground = 0x10000;
constexpr int kShowHide = 0;
constexpr long kRegistrySuccess = 0;
constexpr long kRegistryNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr unsigned kMessageBoxIconInformation = 0x40;

struct Calls {
    // ---- The running process ------------------------------------------
    // Full path of the running executable, however long; empty on failure.
    // On Linux the name its file had at the start: after the file has been
    // replaced or removed, without the " (deleted)" the system adds.
    std::string (*moduleFileName)();
    // A path that opens the running executable's own image, to read or copy
    // it: on Linux "/proc/self/exe", which reaches the image even after its
    // file has been replaced or removed; on Windows the path the module was
    // loaded from. A running module's file cannot be overwritten or deleted
    // there, but it can be renamed aside (as replacing it does): the path
    // then opens whatever file now has that name.
    std::string (*runningImagePath)();
    // Milliseconds since some fixed moment, wrapping at 2^32.
    std::uint32_t (*tickCount)();
    // The local calendar time of `time`; false when it cannot be converted.
    bool (*localTime)(std::time_t time, std::tm* local);
    // The operating system's platform id and version.
    OsVersion (*osVersion)();

    // ---- Modules --------------------------------------------------------
    // Loads a module by path or bare name; null when it cannot be loaded.
    ModuleHandle (*loadLibrary)(const char* path);
    // Loads the module `name` (a file name without a folder) from `folders`
    // only; null when it is in none of them or cannot be loaded. Nothing
    // process-wide changes: later loads, the module's own included, search
    // as before.
    ModuleHandle (*loadLibraryFrom)(const char* name, ModuleFolders folders);
    void* (*findSymbol)(ModuleHandle module, const char* name);
    void (*freeLibrary)(ModuleHandle module);
    // Why loading `path` failed, in the system's words and its narrow
    // encoding, naming the file: called right after the failed loadLibrary,
    // before any other module call. Linux: the loader's text; Windows: the
    // text of the thread's last error, with its number.
    std::string (*moduleLoadError)(const char* path);

    // ---- Other processes and the user -----------------------------------
    // Starts `file` with `parameters` without waiting for it. Returns a value
    // above 32 on success, an error code of 32 or less on failure.
    std::intptr_t (*shellExecute)(const char* verb, const char* file,
                                  const char* parameters, int show);
    // Shows a message box with no owner window and waits for it to close.
    // On Linux it prints "caption: text" on stderr instead.
    int (*messageBox)(const char* text, const char* caption, unsigned style);
    // Opens another process so that its end can be awaited; 0 on failure.
    ProcessHandle (*openProcess)(std::int32_t processId);
    WaitResult (*waitForProcess)(ProcessHandle process, std::uint32_t milliseconds);
    void (*closeProcess)(ProcessHandle process);

    // ---- Files and folders ----------------------------------------------
    FileKind (*fileKind)(const char* path);
    bool (*pathExists)(const char* path);
    // Creates the folder `path`; on Linux for its owner alone (0700),
    // narrowed further by the umask.
    DirectoryResult (*createDirectory)(const char* path);
    bool (*deleteFile)(const char* path);
    // Copies an executable over `to`, replacing it whole or not at all.
    bool (*copyExecutable)(const char* from, const char* to);
    // Writes `data` as the whole new content of `path`: into a temporary file
    // in the same folder, then renamed over `path`, so that a failure leaves
    // the old file as it was. On Linux the new file is 0644 for data and
    // 0755 for an executable, both narrowed by the umask. `written` counts the bytes that reached the
    // temporary file; the rename happens only when all of them did.
    WriteResult (*replaceFile)(const char* path, const void* data, std::size_t size,
                               FileMode mode);
    // The same in steps, for content that arrives in pieces: a temporary
    // file beside `path` (null when it cannot be created), written with
    // writeReplacement, then renamed over `path` by finishReplacement with
    // `keep` true (false when that fails), or removed with `keep` false.
    Replacement* (*beginReplacement)(const char* path, FileMode mode);
    // Writes all `size` bytes; `written` receives how many arrived.
    bool (*writeReplacement)(Replacement* file, const void* data, std::size_t size,
                             std::size_t* written);
    bool (*finishReplacement)(Replacement* file, bool keep, OldContent old);
    // Closes the temporary file, written in full, so that other readers may
    // open it by its path (replacementPath); nothing more is written to it,
    // and finishReplacement still renames or removes it. False when the
    // close failed: what was written may not all be there.
    bool (*closeReplacement)(Replacement* file);
    // Removes what replacements with OldContent::RemoveLater kept (Windows
    // keeps nothing); also done when the process exits.
    void (*removeReplacedContent)();
    // The low-level write that replacement files use for each chunk, and
    // writeOutput for standard output; returns the bytes written or -1.
    // Overridable to make a write fail part-way.
    long (*writeChunk)(std::intptr_t file, const void* data, std::size_t size);
    // Length of an existing file; false when it cannot be opened.
    bool (*fileSize)(const char* path, std::uint64_t* size);
    // Appends `text` to `path` (created when missing; on Linux readable by
    // its owner alone, 0600 narrowed by the umask, and an existing file that
    // others may read or write is narrowed so) with a single write, in
    // the platform's text mode: each "\n" is stored as CR LF on Windows.
    // `length`, unless null, receives the file's length right after the
    // write (what others appended before it included), 0 when unknown.
    bool (*appendText)(const char* path, const char* text, std::size_t size,
                       std::uint64_t* length);
    // Appends as appendText does, to a file kept open from one call to the
    // next until a call with a null `path` closes it; the calls in between
    // pass the same `path`: the kept file is not checked against it. No entry
    // vanishes because another process removed the file meanwhile: on Linux
    // a kept file found to have lost its last name is opened again by `path`
    // and the entry written there; on Windows the kept file cannot be deleted
    // by others while it is open (it can be emptied, see emptyFile).
    bool (*appendKeptText)(const char* path, const char* text, std::size_t size,
                           std::uint64_t* length);
    // Cuts an existing file to no bytes, also while others have it open;
    // false when it cannot be opened for writing.
    bool (*emptyFile)(const char* path);
    // The user's roaming application-data folder; empty when unknown.
    std::string (*appDataFolder)();
    // The user's own folder for what programs keep of their state, such as
    // logs, that no other user reads: on Linux $XDG_STATE_HOME when absolute,
    // else ~/.local/state; on Windows the local (not roaming) application-data
    // folder. Empty when unknown.
    std::string (*userStateFolder)();
    // What a manifest written into `folder` names as the executable `name`:
    // the bare name on Windows (resolved beside the manifest), the absolute
    // path on Linux (its browsers require one).
    std::string (*manifestExecutablePath)(const char* folder, const char* name);
    // Narrow text in the thread's ANSI code page, as UTF-8. Linux file names
    // are bytes already taken as UTF-8.
    std::string (*ansiToUtf8)(const std::string& text);
    // Whether the native library needs the system's XmlLite, whose presence
    // is checked before loading it. Only Windows has it.
    bool (*usesXmlLite)();

    // ---- The system's cryptography, loaded on first use only ------------
    // (Windows: CNG from System32; Linux: OpenSSL's libcrypto, by the
    // absolute path the build found.)
    // A new SHA-256 digest; null when the cryptography cannot be loaded.
    Digest* (*beginDigest)();
    // Adds `size` bytes to `digest`; false when that failed.
    bool (*addToDigest)(Digest* digest, const void* data, std::size_t size);
    // Ends `digest` and frees it; its 32 bytes go to `out` unless that is
    // null. False when the digest could not be completed.
    bool (*finishDigest)(Digest* digest, unsigned char* out);
    // Whether `signature` (r then s, 32 bytes each, big-endian) is an ECDSA
    // P-256 signature of the 32-byte `digest` under `key`: `keySize` bytes in
    // the form the system's verifier takes (a BCRYPT_ECCPUBLIC_BLOB on
    // Windows, a DER SubjectPublicKeyInfo on Linux).
    SignatureResult (*verifySignature)(const unsigned char* key, std::size_t keySize,
                                       const unsigned char* digest,
                                       const unsigned char* signature);

    // ---- Resources carried in the executable ---------------------------
    // The bytes of text resource `id` of the running executable; false when
    // it has none.
    bool (*findTextResource)(std::uint16_t id, std::string* bytes);
    // Size of the version information of the file at `path`; 0 when it has
    // none or cannot be read.
    std::uint32_t (*fileVersionInfoSize)(const char* path);
    // Reads that version information into `block` (`size` bytes).
    bool (*fileVersionInfo)(const char* path, std::uint32_t size, void* block);
    // The version information of the running image itself, as
    // `fileVersionInfo` gives a file's (with the same room for the query's
    // own use); false when it has none.
    bool (*ownVersionInfo)(std::vector<unsigned char>* block);
    // Looks up `subBlock` (such as "\\VarFileInfo\\Translation") in a block
    // of `blockSize` bytes read by `fileVersionInfo` or `ownVersionInfo`.
    // False, and nothing read beyond the block, when the block's own sizes
    // do not fit in it.
    bool (*versionQueryValue)(const void* block, std::uint32_t blockSize, const char* subBlock,
                              const void** value, std::uint32_t* length);

    // ---- Registration ---------------------------------------------------
    // Opens or creates `keyPath` under the current user's key. On Linux the
    // key names the browsers whose user manifest folders are created.
    long (*registryCreateKey)(const char* keyPath, RegistryKey* key);
    // Sets the key's default value to a string (`size` counts its NUL). On
    // Linux: a symlink "<host>.json" to `value` in each manifest folder.
    long (*registrySetDefault)(RegistryKey key, const char* value, std::uint32_t size);
    void (*registryCloseKey)(RegistryKey key);

    // ---- The host's thread and standard streams -------------------------
    void (*initializeApartment)();
    void (*uninitializeApartment)();
    // Asks for per-monitor DPI awareness, falling back to system awareness.
    void (*setDpiAwareness)();
    // Whether standard input is a terminal (Windows: a console).
    bool (*inputIsTerminal)();
    // Switches the standard input and output descriptors to binary mode.
    void (*setStandardStreamsBinary)();
    // Reads up to `size` bytes from standard input, blocking until they have
    // all arrived or the input has ended; returns how many arrived.
    std::size_t (*readInput)(void* buffer, std::size_t size);
    // Writes all `size` bytes to standard output through writeChunk; false
    // when that failed, or when a write took none of a non-zero size.
    bool (*writeOutput)(const void* data, std::size_t size);
    // Counts the bytes waiting on standard input, those already read ahead
    // into the host's own buffer included, never waiting for any. False when
    // standard input cannot be peeked: not a pipe (on Windows decided once,
    // at the first call), or its writer has gone and nothing is left.
    bool (*peekInput)(std::uint32_t* available);
    // What the host does while no input waits: wait until input arrives or
    // ends, or wakeHost is called, on Windows also until a window message is
    // queued, and dispatch the thread's window messages (Windows). Returns at
    // once when input is already waiting or wakeHost was called since the
    // last idle turn. A wait that fails ends the input (see inputFailure):
    // the idle turn never returns at once for ever.
    void (*idleTurn)();
    // Makes the host's idle turn return, now or at its next start. Callable
    // from any thread; never waits.
    void (*wakeHost)();
    // Why standard input ended, when it was not its writer closing it: what
    // failed and the system's error code ("read failed with error 6", "wait
    // failed with error 6"); empty otherwise.
    std::string (*inputFailure)();

    // ---- Removal, checks and the command line ----------------------------
    // The places where browsers look up the registration `keyPath` names
    // (registryCreateKey): on Windows the key itself, as
    // "HKEY_CURRENT_USER\<keyPath>"; on Linux the "<host>.json" path in each
    // manifest folder an installation would link from. Empty for a key of no
    // known browser.
    std::vector<std::string> (*registrationPlaces)(const char* keyPath);
    // What the registration place holds; for Names, `value` receives the
    // manifest path it names (on Linux a link's relative target is taken
    // from the link's folder).
    RegistrationState (*readRegistration)(const char* place, std::string* value);
    // The places where browsers look up a registration of `keyPath` made
    // for every user of the machine, by a package: on Windows the key under
    // HKEY_LOCAL_MACHINE ("HKEY_LOCAL_MACHINE\<keyPath>"); on Linux the
    // "<host>.json" manifest in each system-wide manifest folder. Empty for
    // a key of no known browser.
    std::vector<std::string> (*machineRegistrationPlaces)(const char* keyPath);
    // What such a place holds: Names with the manifest's path (on Linux a
    // manifest file, or a link to one, names itself), Missing, or Other.
    RegistrationState (*readMachineRegistration)(const char* place, std::string* value);
    // The folders of browsers that read `keyPath` and run in a sandbox of
    // their own (Linux: flatpak's ~/.var/app/<id>, snap's ~/snap/<name>),
    // which may keep them from starting a host outside it; `unsandboxed`
    // receives whether a browser reading `keyPath` that runs outside a
    // sandbox was found too. Windows has neither: empty, and true.
    std::vector<std::string> (*sandboxedBrowsers)(const char* keyPath, bool* unsandboxed);
    // Removes the registration place whatever it holds (Windows: the key,
    // without subkeys; Linux: the link or file). True when it is gone, also
    // when it was not there.
    bool (*removeRegistration)(const char* place);
    // Writes the entry `name` of the current user's list of installed
    // programs, replacing an older one; with neither modify nor repair. On
    // Linux, which has no such list, nothing is written. Returns
    // kRegistrySuccess or the system's error code.
    long (*writeUninstallEntry)(const char* name, const UninstallEntry& entry);
    // Removes that entry: kRegistrySuccess, kRegistryNotFound when there is
    // none (always on Linux), or the system's error code.
    long (*removeUninstallEntry)(const char* name);
    // Removes the folder `path` if it is empty; false otherwise.
    bool (*removeDirectory)(const char* path);
    // The names in the folder `path`, without "." and ".."; false when it
    // cannot be read.
    bool (*listFolder)(const char* path, std::vector<std::string>* names);
    // Whether both paths lead to the same existing file or folder (after
    // links; whatever the letter case where the system ignores it).
    bool (*sameFile)(const char* first, const char* second);
    // Whether `path` is a file the current user may start as a program.
    bool (*canExecute)(const char* path);
    // Reads at most `limit` bytes of the file `path`; false when it cannot be
    // opened or read.
    bool (*readFile)(const char* path, std::size_t limit, std::string* bytes);
    // Reads at most `limit` bytes of `path` when it is a regular file, and
    // never waits: the file's type is looked at before it is opened, it is
    // opened without blocking (a FIFO without a writer, a device), and its
    // type is looked at again on what was opened. With `limit` 0 it only
    // tells whether the file could be read.
    ReadResult (*readRegularFile)(const char* path, std::size_t limit, std::string* bytes);
    // The user's folder for temporary files, without a trailing separator;
    // empty when unknown.
    std::string (*temporaryFolder)();
    std::int32_t (*currentProcessId)();
    // Starts the program `file` with `parameters` (words separated by
    // blanks) in the program's own folder, without waiting for it. The new
    // process writes to this one's standard output and error. False when it
    // could not be started.
    bool (*startProcess)(const char* file, const char* parameters);
    // Makes the standard streams ready for writeConsole: on Windows the
    // inherited ones when there are any, else the parent's console. False
    // when there is neither (then nothing the user sees is written to).
    bool (*openConsole)();
    // Writes `size` bytes of text to the stream, each "\n" as the
    // platform's line end. False when that failed.
    bool (*writeConsole)(ConsoleStream stream, const char* text, std::size_t size);

    // ---- Locks shared by the processes of one installation --------------
    // Takes the exclusive lock of the file `path`, created empty when
    // missing, waiting at most `milliseconds` while another holder has it
    // (flock on Linux, LockFileEx on Windows). Every open of the file takes
    // its own turn, in this process too. Processes this one starts do not
    // inherit it; it ends with the process at the latest. Null when the file
    // cannot be opened or created, or the wait ran out.
    FileLock* (*lockFile)(const char* path, std::uint32_t milliseconds);
    // Gives the lock back and closes its file.
    void (*unlockFile)(FileLock* lock);
};

extern Calls sys;

// The real implementations, for a test to return to.
const Calls& realCalls();

// Replaces one member of `sys` for the lifetime of the guard.
template <typename Fn>
class ScopedCall {
public:
    ScopedCall(Fn& slot, Fn replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
    ~ScopedCall() { slot_ = saved_; }
    ScopedCall(const ScopedCall&) = delete;
    ScopedCall& operator=(const ScopedCall&) = delete;

private:
    Fn& slot_;
    Fn saved_;
};

// Whether a running program's file can be deleted while it runs: on Linux,
// not on Windows.
bool runningExecutableDeletable();

// Whether the installing modes act as a command-line program: results on the
// standard streams and a non-zero exit code on failure (Linux). On Windows,
// a GUI program, they keep to message boxes and exit with 0.
bool installReportsOnConsole();

// Whether a host run started with a terminal on standard input tells the
// person there what the program is and ends, instead of serving frames
// (Linux). On Windows a console on standard input gets the handshake, and
// the run ends at once because the console cannot be peeked.
bool hostRunRefusesTerminal();

// How an administrator removes the package that installed a managed host:
// the package manager's command on Linux, Apps & features or msiexec on
// Windows.
const char* managedRemovalRefusal();

// What the log says while registering a manifest: on Windows the registry's
// own words, on Linux what it really does (links in the browsers' folders).
struct RegistrationLogTexts {
    const char* writing;
    const char* keyFailed;  // logged as an error entry
    const char* registered;
    const char* notRegistered;
};
const RegistrationLogTexts& registrationLogTexts();

// Whether `name`, a file in a folder the host replaces files in, is left
// over from replacing one of `replacedNames` there: on Windows an old file
// renamed aside ("qv" and up to four hex digits, ".tmp", as GetTempFileNameA
// names them), on Linux a temporary "<name>.XXXXXX" or "<name>.XXXXXX-old".
bool isReplacementLeftover(const std::string& name, const std::vector<std::string>& replacedNames);

// The path of the temporary file that `file` is being written to.
std::string replacementPath(const Replacement* file);

// replaceFile built on the replacement calls of `sys`.
WriteResult replaceWithReplacement(const char* path, const void* data, std::size_t size,
                                   FileMode mode);

// Writes all `size` bytes to `file` through sys.writeChunk; `written`
// receives how many arrived. False when a chunk fails.
bool writeAllChunks(std::intptr_t file, const void* data, std::size_t size, std::size_t* written);

// The x87 floating-point control word, around calls into foreign code that
// may change it. Restoring clears pending x87 exceptions first.
std::uint16_t saveFloatingPointControl();
void restoreFloatingPointControl(std::uint16_t controlWord);

}  // namespace platform
