/*
 * Measures the Windows host against the Windows reference host under Wine and records the results
 * with addFigure and addRatio. Each measurement builds a Wine command line for the minimal client
 * with clientRun and runs it in a fresh HostFolder. The idle measurement also finds Linux
 * processes through /proc: the host by its command line, and Wine's server by its working folder.
 * It reads their processor time and context switches twice, ten seconds apart.
 */
#include "wine_figures.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_figures.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

// A Linux path as Wine's programs name it: on drive Z:, which maps the root.
std::string windowsPath(const fs::path& path) { return "Z:" + fs::absolute(path).string(); }

// The minimal client's command line under Wine for the host in `folder`,
// with the reference host answering `reference` (nullptr: no reference).
std::vector<std::string> clientRun(const WindowsPrograms& programs, const HostFolder& folder,
                                   const std::vector<std::string>& mode, const char* reference) {
    // Without a reference mode the client gets no reference words, so only the host runs; with
    // one, the reference host's path is passed in Wine's Z: form followed by the mode.
    std::vector<std::string> referenceWords;
    if (reference) referenceWords = {windowsPath(programs.reference), reference};
    return clientCommand({"wine", programs.client}, mode, windowsPath(folder.executable()), referenceWords);
}

// atol gives 0 for entries such as ".", ".." and "self", so only numbered process folders are
// kept; an unreadable /proc yields an empty list.
std::vector<pid_t> processes() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc))
        if (const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name)); pid > 0) found.push_back(pid);
    closedir(proc);
    return found;
}

// Wine's server for the prefix in WINEPREFIX: it works in a folder named
// after the prefix's device and inode.
pid_t wineServer() {
    const char* prefix = std::getenv("WINEPREFIX");
    struct stat info {};
    if (!prefix || stat(prefix, &info) != 0) fail("WINEPREFIX names no prefix (source scripts/wine-env.sh)");
    // The hex device and inode form the suffix, e.g. st_dev 0x803 and st_ino 0x1a2b give
    // "/server-803-1a2b"; the first process whose cwd link ends with it is taken.
    char name[64];
    std::snprintf(name, sizeof name, "/server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    for (pid_t pid : processes()) {
        std::error_code error;
        // Processes whose cwd cannot be read (gone, or not ours) set error and are skipped.
        const std::string folder = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
        if (!error && folder.size() >= std::strlen(name) &&
            folder.compare(folder.size() - std::strlen(name), std::string::npos, name) == 0)
            return pid;
    }
    fail("no Wine server runs for " + std::string(prefix));
}

// The Linux process of a Windows program: its command line begins with the
// program's Windows path.
pid_t windowsProgram(const std::string& path) {
    for (pid_t pid : processes()) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string line;
        // Reads only up to the first NUL, the program's first argument, which must equal the
        // Windows path exactly.
        std::getline(in, line, '\0');
        if (line == path) return pid;
    }
    fail("no process runs " + path);
}

// Totals summed over every thread of one process.
struct Use {
    double seconds = 0;
    long switches = 0;
};

// The processor time and context switches of all threads of `pid`.
Use useOf(pid_t pid) {
    Use use;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        // The first number in schedstat is the thread's time on a processor in nanoseconds.
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        schedstat >> nanoseconds;
        use.seconds += nanoseconds / 1e9;
        std::ifstream status(task.path() / "status");
        // "ctxt_switches:" matches both the voluntary_ and nonvoluntary_ lines, so both kinds are
        // added.
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                use.switches += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return use;
}

}  // namespace

void windowsPing(const WindowsPrograms& programs) {
    HostFolder folder(programs.host);
    std::vector<double> times;
    onOneProcessor(
        [&] { times = programNumbers(clientRun(programs, folder, {"ping", "30", "200"}, "pong"), 4); },
        wineServer());
    // The client prints four numbers; by these labels, [0] and [1] are the host's p50 and p99, and
    // [2] and [3] the reference's.
    addRatio("Windows (Wine): ping round trip p50", "us", times[0], times[2], 1.3, true);
    addFigure("Windows (Wine): ping round trip p99", "us", times[1], times[3], "(information)", true);
}

void windowsLargeFrame(const WindowsPrograms& programs) {
    HostFolder folder(programs.host);
    const std::vector<double> times =
        programNumbers(clientRun(programs, folder, {"large", "5", "64"}, "pong"), 2);
    addFigure("Windows (Wine): a 64 MiB frame read and answered", "ms", times[0], times[1],
              "(information)", true);
}

void windowsIdle(const WindowsPrograms& programs) {
    constexpr int kSeconds = 10;
    HostFolder folder(programs.host);
    // The client idles kSeconds + 2 seconds, enough to cover the 500 ms settle and the 10 s window
    // before it ends.
    Program client = startProgram(clientRun(programs, folder, {"idle", std::to_string(kSeconds + 2)}, nullptr));
    std::string line;
    if (!readLine(client, &line) || line != "ready") fail("the Windows host gave no handshake");
    // Looked up only after "ready", so the host's process already exists.
    const pid_t host = windowsProgram(windowsPath(folder.executable()));
    const pid_t server = wineServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the host settles
    // Only differences between the two samples count, so time spent starting up stays out.
    const Use hostBefore = useOf(host), serverBefore = useOf(server);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const Use hostAfter = useOf(host), serverAfter = useOf(server);
    finishProgram(client);
    const double spent = hostAfter.seconds - hostBefore.seconds;
    const long wakeUps = hostAfter.switches - hostBefore.switches;
    // The host passes with at most 50 ms of processor time and no thread switches over the window.
    addFigure("Windows (Wine): processor time idle for 10 s", "s", spent, 0, "<= 0.05 s", spent <= 0.05);
    addFigure("Windows (Wine): host's thread wake-ups in it", "switches", static_cast<double>(wakeUps), 0, "0",
              wakeUps == 0);
    addFigure("Windows (Wine): Wine server's time in it", "s", serverAfter.seconds - serverBefore.seconds, 0,
              "(information)", true);
}

void windowsStartUp(const WindowsPrograms& programs) {
    HostFolder folder(programs.host);
    // The "hello" reference writes one frame, matching the host's handshake for the start-up
    // comparison.
    const std::vector<double> times = programNumbers(clientRun(programs, folder, {"startup", "20"}, "hello"), 2);
    addFigure("Windows (Wine): start-up to the handshake", "ms", times[0], times[1], "(information)", true);
}

}  // namespace bench
