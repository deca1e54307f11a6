/*
 * Runs a private copy of the host in a temporary folder and drives it through
 * nmclient::HostProcess: it frames message bodies, writes them, and collects the replies, the exit
 * code, the error text and the log the host leaves in that folder. The three runSession overloads
 * chain. The sandbox-plus-arguments form builds the sandbox's options, the sandbox-plus-options
 * form adds the log afterwards, and the options-only form does the actual run. Other helpers grow
 * the log from outside while a host runs, measure the log after many pings, drop the handshake
 * messages, and run command-line modes with null input.
 */
#include "host_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace testing_support {

// Members initialize in declaration order, and dir_ is declared before executable_, so the folder
// exists before this path is formed from it.
HostSandbox::HostSandbox(const std::string& source, const std::string& name)
    : executable_(dir_ / name) {
    // copy_file without options throws on failure, so a constructed sandbox always holds its copy.
    fs::copy_file(source, executable_);
}

nmclient::HostProcess::Options HostSandbox::options(std::vector<std::string> arguments) const {
    nmclient::HostProcess::Options options;
    options.executable = executable_;
    options.arguments = std::move(arguments);
    // Starting in the sandbox's folder keeps the run's files beside the copy, where logText looks
    // for the log.
    options.workingDirectory = dir_.path().string();
    return options;
}

std::unique_ptr<nmclient::HostProcess> HostSandbox::start(std::vector<std::string> arguments) const {
    auto host = std::make_unique<nmclient::HostProcess>();
    // A failed start yields null, so callers must check the pointer before use.
    if (!host->start(options(std::move(arguments)))) return nullptr;
    return host;
}

std::string HostSandbox::logText() const { return readFile(dir_ / "native-quorvane.log"); }

std::vector<std::string> HostSandbox::log() const { return logMessages(logText()); }

Session runSession(const HostSandbox& sandbox, const std::vector<std::string>& frames,
                   std::vector<std::string> arguments) {
    return runSession(sandbox, sandbox.options(std::move(arguments)), frames);
}

Session runSession(const HostSandbox& sandbox, const nmclient::HostProcess::Options& options,
                   const std::vector<std::string>& frames) {
    // The log is read only after the options-only run has waited for the host to exit, so it holds
    // everything the host wrote.
    Session session = runSession(options, frames);
    session.log = sandbox.log();
    return session;
}

Session runSession(const nmclient::HostProcess::Options& options, const std::vector<std::string>& frames) {
    Session session{};
    nmclient::HostProcess host;
    // Exit code -2 with the text "cannot start" marks a failed start, with no messages.
    if (!host.start(options)) return Session{{}, -2, {}, "cannot start"};
    std::string bytes;
    for (const std::string& body : frames) bytes += nmclient::frame(body);
    // All frames go out in one write and the input is closed right after, so the host sees end of
    // input only after the last frame. readAllMessages then collects every reply.
    host.write(bytes);
    host.closeInput();
    session.messages = host.readAllMessages();
    session.exitCode = host.wait();
    session.errorText = host.errorText();
    return session;
}

void runWhileAnotherProcessFindsTheLogOversized(const HostSandbox& sandbox, const std::string& lineEnd,
                                                const std::string& later) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    // The first two messages are the handshake and are discarded.
    host->readMessage();
    host->readMessage();
    host->send(kPing);
    EXPECT_EQ(host->readMessage(), kPong);
    {
        // The stream lives in its own block so it is closed, and its 102400 bytes plus lineEnd are
        // flushed, before the other process starts and inspects the log.
        std::ofstream grow(sandbox.path("native-quorvane.log"), std::ios::app | std::ios::binary);
        grow << std::string(102400, 'x') << lineEnd;
    }
    nmclient::HostProcess other;
    // The second process shares the folder and so the same oversized log. It must exit 0 while the
    // first host keeps running and still answers `later`.
    ASSERT_TRUE(other.start(sandbox.options({"--test"})));
    EXPECT_EQ(other.wait(), 0);
    host->send(later);
    EXPECT_EQ(host->readMessage(), kPong);
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

std::uintmax_t logSizeAfterPings(const HostSandbox& sandbox, int count, std::size_t size) {
    const std::string head = R"({"JSONCommand":"ping","pad":")";
    // The body comes to exactly `size` bytes: head, then padding, then the two closing characters
    // `"}`. The head is 29 characters, so size 100 gives 29 + 69 + 2. `size` must be at least 31.
    const std::string ping = head + std::string(size - head.size() - 2, 'p') + "\"}";
    std::string bytes;
    // The reservation allows four bytes of framing per body.
    bytes.reserve(static_cast<std::size_t>(count) * (ping.size() + 4));
    for (int n = 0; n < count; ++n) bytes += nmclient::frame(ping);
    auto host = sandbox.start();
    EXPECT_TRUE(host);
    if (!host) return 0;
    EXPECT_TRUE(host->write(bytes));
    host->closeInput();
    const Messages messages = host->readAllMessages(120000);
    // Two handshake messages plus one pong per ping are expected.
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(count) + 2) << host->errorText();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kPong), count);
    EXPECT_EQ(host->wait(), 0);
    return fs::file_size(sandbox.path("native-quorvane.log"));
}

Messages afterHandshake(const Session& session) {
    // A session with fewer than two messages fails the expectation and yields no messages.
    EXPECT_GE(session.messages.size(), 2u);
    if (session.messages.size() < 2) return {};
    return Messages(session.messages.begin() + 2, session.messages.end());
}

CommandResult runCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory) {
    nmclient::HostProcess process;
    nmclient::HostProcess::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = environment;
    options.workingDirectory = workingDirectory;
    // Input comes from the null device, so a mode that reads standard input sees its end at once.
    options.inputIsNull = true;
    // Same -2 convention as runSession; the error text names the executable.
    if (!process.start(options)) return CommandResult{-2, std::string(), "cannot start " + executable};
    CommandResult result{};
    result.output = process.readAllOutput();
    result.exitCode = process.wait();
    result.errors = process.errorText();
    return result;
}

std::string builtHost() { return (testExecutableFolder() / kHostName).string(); }

}  // namespace testing_support
