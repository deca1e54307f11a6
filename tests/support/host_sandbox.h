// A copy of the host executable in a folder of its own, so that its log,
// library file and installation stay apart from every other test's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nm_client.h"
#include "test_support.h"

namespace testing_support {

class HostSandbox {
public:
    // Copies `source` into a new folder as `name`.
    HostSandbox(const std::string& source, const std::string& name);

    const fs::path& folder() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_ / name; }
    const std::string& executable() const { return executable_; }

    // Options that start the copy with `arguments`, in its own folder.
    nmclient::HostProcess::Options options(std::vector<std::string> arguments) const;
    // Starts the copy as a browser would, with one extension origin.
    std::unique_ptr<nmclient::HostProcess> start(
        std::vector<std::string> arguments = {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"}) const;

    // The log's entries without their time stamps.
    std::vector<std::string> log() const;
    std::string logText() const;

private:
    TempDir dir_;
    std::string executable_;
};

// A host session: the messages it sent for `frames` (written at once, then
// the input closed), its exit code, and its log.
struct Session {
    std::vector<std::string> messages;
    int exitCode;
    std::vector<std::string> log;
    std::string errorText;
};
Session runSession(const HostSandbox& sandbox, const std::vector<std::string>& frames,
                   std::vector<std::string> arguments = {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
// The same, started with `options` (another working folder, more
// environment) instead of the sandbox's own.
Session runSession(const HostSandbox& sandbox, const nmclient::HostProcess::Options& options,
                   const std::vector<std::string>& frames);
// The same for a host that is no sandbox's: started with `options`, the
// session's log left empty.
Session runSession(const nmclient::HostProcess::Options& options, const std::vector<std::string>& frames);

// Starts the sandbox's host and has it answer a ping; then grows its log
// past the size limit by a line of 100 KiB ending in `lineEnd`, runs another
// process of the sandbox with "--test" to its end, and has the host answer
// `later` (a ping) before its input is closed and it ends.
void runWhileAnotherProcessFindsTheLogOversized(const HostSandbox& sandbox, const std::string& lineEnd,
                                                const std::string& later);

// Sends `count` pings of `size` bytes each (padded by a member of their own)
// to the sandbox's host at once and closes its input; expects a pong for
// every one and the host to end with 0. Returns the size of the log after
// the run. The log's largest size during the run is no more than that plus
// what the last entries wrote since the log last started afresh.
std::uintmax_t logSizeAfterPings(const HostSandbox& sandbox, int count, std::size_t size);

// The session's messages after the two of the handshake.
Messages afterHandshake(const Session& session);

// What a command-line mode printed, and its exit code.
struct CommandResult {
    int exitCode;
    std::string output;  // standard output, of every process that inherited it
    std::string errors;
};
// Starts `executable` with `arguments` and the variables `environment`
// added, standard input from the null device, and waits for its output to
// end and for it to exit.
CommandResult runCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         const std::string& workingDirectory = std::string());

// The host built beside the test executables.
std::string builtHost();

}  // namespace testing_support
