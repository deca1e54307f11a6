// The examples of the documentation, run as they stand.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "host_sandbox.h"

namespace {

using namespace testing_support;

// The lines of the first fenced block of `kind` in a page.
std::vector<std::string> fencedBlock(const std::string& page, const std::string& kind) {
    // The block's text starts kind.size() + 4 bytes after the marker (three backticks, the kind, a
    // newline): for "session" the marker is 11 bytes. A page without such a block gives no lines.
    const std::string text = readFile(std::string(QUORVANE_SOURCE_DIR) + "/docs/" + page);
    const std::size_t start = text.find("```" + kind + "\n");
    const std::size_t end = text.find("```", start + 4);
    std::vector<std::string> lines;
    if (start == std::string::npos || end == std::string::npos) return lines;
    std::istringstream block(text.substr(start + kind.size() + 4, end - start - kind.size() - 4));
    for (std::string line; std::getline(block, line);) lines.push_back(line);
    return lines;
}

// Replaces every occurrence, resuming after the inserted text, so a `to` that contains `from`
// cannot loop.
std::string replaced(std::string line, const std::string& from, const std::string& to) {
    for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
        line.replace(at, from.size(), to);
    return line;
}

TEST(Documentation, TheProtocolsExampleSessionIsWhatTheHostDoes) {
    HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    fs::copy_file(sampleLibrary(), sandbox.path("OLMEX.dll"));
    std::vector<std::string> frames, expected;
    for (const std::string& line : fencedBlock("protocol.md", "session")) {
        // The first three bytes, the "-> " or "<- " marker, are dropped, and the placeholders
        // become this build's version text and the sandbox's folder.
        const std::string rest =
            replaced(replaced(line.substr(std::min<std::size_t>(3, line.size())), "<version>",
                              QUORVANE_VERSION_TEXT),
                     "<folder>", sandbox.folder().string());
        // "-> " lines are frames sent to the host and "<- " lines the messages expected back, in
        // order; other lines of the block are ignored.
        if (line.rfind("-> ", 0) == 0) frames.push_back(rest);
        else if (line.rfind("<- ", 0) == 0) expected.push_back(rest);
    }
    ASSERT_FALSE(frames.empty()) << "docs/protocol.md has no example session";
    const Session session = runSession(sandbox, frames);
    EXPECT_EQ(session.messages, expected);
    // The documented session must leave the library's file holding exactly the three bytes ABC.
    EXPECT_EQ(readFile(sandbox.path("OLMEX.dll")), "ABC");
}

// Built from the library kit alone, outside the sources, as a library maker
// would build it.
TEST(Documentation, TheMinimalLibraryEchoesBehindTheHost) {
    HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    fs::copy_file(QUORVANE_MINIMAL_LIBRARY, sandbox.path("OLMEX.dll"));
    const std::string frame = R"({"say":"a \"quoted\" word"})";
    const Session session = runSession(sandbox, {frame, frame});
    // The data is the frame escaped once more: each double quote becomes \" and each backslash \\.
    const std::string echo = R"({"topic":"echo", "data":"{\"say\":\"a \\\"quoted\\\" word\"}"})";
    // Two messages come before the echoes, then one echo for each frame.
    ASSERT_EQ(session.messages.size(), 4u) << session.errorText;
    EXPECT_EQ(session.messages[2], echo);
    EXPECT_EQ(session.messages[3], echo);
}

// The README's options table lists what --help lists, no more, no less.
TEST(Documentation, TheReadmesOptionsAreTheOnesHelpLists) {
    const std::string readme = readFile(std::string(QUORVANE_SOURCE_DIR) + "/README.md");
    const std::size_t start = readme.find("\n## Options\n");
    ASSERT_NE(start, std::string::npos) << "README.md has no Options section";
    std::set<std::string> documented;
    // The section runs up to the next line that starts with '#'.
    std::istringstream section(readme.substr(start, readme.find("\n#", start + 1) - start));
    for (std::string line; std::getline(section, line);) {
        // The "*(none)*" row stands for running with no option and is kept as the empty string.
        if (line.rfind("| *(none)* |", 0) == 0) documented.insert("");
        if (line.rfind("| `", 0) != 0) continue;
        documented.insert(line.substr(3, line.find('`', 3) - 3));
    }

    const HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    const CommandResult help = runCommand(sandbox.executable(), {"--help"});
    std::set<std::string> listed;
    for (const std::string& line : linesOf(help.output))
        if (line.rfind("  " + kHostName, 0) == 0) listed.insert(line.substr(std::min(line.size(), kHostName.size() + 3)));
    EXPECT_EQ(documented, listed) << help.output;
}

}  // namespace
