/*
 * Builds the signed-update table and checks each case against a host built with the test key, each
 * in a sandbox of its own. cases() pairs the sample library and the "next" host with fixture
 * signatures and derives the tampered rows by flipping one bit. expectSignedUpdateTable seeds
 * every sandbox alike, snapshots it, sends echo, the update frame and a ping in one session, then
 * checks replies, names and contents against the row's outcome.
 */
#include "signed_updates.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host_sandbox.h"
#include "update/payload.h"

namespace testing_support {
namespace {

// The echo request sent before each update; kEchoed is the library's answer, the same JSON with
// its quotes escaped.
const std::string kEcho = R"({"sample":"echo"})";
const std::string kEchoed = topicMessage("echo", R"({\"sample\":\"echo\"})");

// A status reply with its code as a quoted string: status(1, "x") gives {"topic":"status",
// "code":"1", "data":"x"}.
std::string status(int code, const std::string& text) {
    return "{\"topic\":\"status\", \"code\":\"" + std::to_string(code) + "\", \"data\":\"" + text + "\"}";
}

// Flips the lowest bit of the byte at `at`, so the length stays and exactly one byte differs.
std::string withByteChanged(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Decodes the signature, flips a bit of decoded byte 40 and encodes it again. The buffer is first
// sized for four characters to three bytes (88 characters give 66), then cut to the length
// decodedSize reports.
std::string signatureWithByteChanged(const std::string& signature) {
    std::string bytes((signature.size() + 3) / 4 * 3, '\0');
    quorvane::decodeBase64(reinterpret_cast<unsigned char*>(&bytes[0]), signature.data(),
                 static_cast<std::uint32_t>(signature.size()));
    bytes.resize(quorvane::decodedSize(signature.data(), signature.size()));
    return nmclient::base64(withByteChanged(bytes, 40));
}

// Every file beside the host but its log, by name.
std::map<std::string, std::string> filesBeside(const HostSandbox& sandbox) {
    // namesIn leaves out the host's log, so a log written during the run never counts as a change.
    std::map<std::string, std::string> files;
    for (const std::string& name : namesIn(sandbox.folder())) files[name] = readFile(sandbox.folder() / name);
    return files;
}

// `frame` is what is sent, `payload` what an accepted update puts on disk, and `reason` what the
// log must give after "Update refused: ".
struct Case {
    std::string name;
    std::string host;  // the running host
    const char* command;
    std::string frame;
    std::string payload;
    std::string reason;  // empty: accepted
};

// Each command yields six rows in a fixed order, and one row follows them: thirteen in all. Every
// row of the two commands runs on the "signed" host.
std::vector<Case> cases() {
    const std::string library = readFile(sampleLibrary());
    const std::string next = readFile(testKeyHost("next"));
    const std::string host = testKeyHost("signed");
    struct Command {
        const char* name;
        std::string payload;
        std::string valid, otherKey, otherCommand;
    };
    const Command commands[] = {
        {"updateDLL", library, signingFixture("library.updateDLL"), signingFixture("library.other-key"),
         signingFixture("library.updateNative")},
        {"updateNative", next, signingFixture("next.updateNative"),
         signingFixture("next.other-key"), signingFixture("next.updateDLL")},
    };
    std::vector<Case> list;
    // Taken by value, so trimming `valid` touches only this copy.
    for (Command c : commands) {
        c.valid = c.valid.substr(0, c.valid.find('\n'));
        // The middle byte altered, sent under the valid signature of the unaltered payload.
        const std::string payloadChanged = withByteChanged(c.payload, c.payload.size() / 2);
        list.push_back({"valid", host, c.name, signedUpdateFrame(c.name, c.valid, c.payload), c.payload, ""});
        list.push_back({"one payload byte changed", host, c.name,
                        signedUpdateFrame(c.name, c.valid, payloadChanged), payloadChanged,
                        "signature does not match"});
        list.push_back({"one signature byte changed", host, c.name,
                        signedUpdateFrame(c.name, signatureWithByteChanged(c.valid), c.payload), c.payload,
                        "signature does not match"});
        list.push_back({"another key", host, c.name, signedUpdateFrame(c.name, c.otherKey, c.payload),
                        c.payload, "signature does not match"});
        list.push_back({"no signature", host, c.name, updateFrame(c.name, c.payload), c.payload,
                        "signature missing"});
        list.push_back({"signed for the other command", host, c.name,
                        signedUpdateFrame(c.name, c.otherCommand, c.payload), c.payload,
                        "signature does not match"});
    }
    // The "signed" host's own bytes, validly signed, sent to the newer "next" host, so the refusal
    // must come from the version.
    const std::string older = readFile(host);
    list.push_back({"an older executable", testKeyHost("next"), "updateNative",
                    signedUpdateFrame("updateNative", signingFixture("signed.updateNative"), older), older,
                    "version older than the running host"});
    return list;
}

}  // namespace

std::string signedUpdateFrame(const char* command, const std::string& signature,
                              const std::string& bytes) {
    return std::string("{\"JSONCommand\":\"") + command + "\",\"signature\":\"" + signature +
           "\",\"data\":\"" + nmclient::base64(bytes) + "\"}";
}

std::string signingFixture(const std::string& name) {
    const std::string text = readFile(testExecutableFolder() / "signing-fixtures" / (name + ".sig"));
    return text.substr(0, text.find('\n'));
}

std::string testKeyHost(const std::string& which) {
    return (testExecutableFolder() / which / kHostName).string();
}

void expectSignedUpdateTable() {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.command) + ", " + c.name);
        // A fresh sandbox per case, so no case sees another's files.
        HostSandbox sandbox(c.host, kHostName);
        // A library that is loaded when the update arrives.
        fs::copy_file(sampleLibrary("no_release"), sandbox.path("OLMEX.dll"));
        writeFile(sandbox.path("quorvane-native-manifest.json"), "the manifest naming the running host");
        // The lock that every checked update takes, as an earlier one left it.
        writeFile(sandbox.path("quorvane-update.lock"), "");
        // The state a refusal must leave unchanged.
        const std::vector<std::string> namesBefore = namesIn(sandbox.folder());
        const std::map<std::string, std::string> before = filesBeside(sandbox);
        const Session session = runSession(sandbox, {kEcho, c.frame, kPing});
        EXPECT_EQ(session.exitCode, 0) << session.errorText;
        const bool library = std::string(c.command) == "updateDLL";
        const std::vector<std::string> namesAfter = namesIn(sandbox.folder());
        const std::map<std::string, std::string> after = filesBeside(sandbox);
        // An accepted library is swapped in while running: the host sends its version status,
        // still answers the ping, and OLMEX.dll holds the payload.
        if (c.reason.empty() && library) {
            EXPECT_EQ(afterHandshake(session), (Messages{kEchoed, kStatusWithVersion, kPong}));
            EXPECT_TRUE(after.at("OLMEX.dll") == c.payload) << "the new library is in place";
        } else if (c.reason.empty()) {
            EXPECT_EQ(afterHandshake(session), Messages{kEchoed});
            EXPECT_EQ(namesAfter, (std::vector<std::string>{"OLMEX.dll", "quorvane-chrome-plugin-update.exe",
                                                              kHostName, "quorvane-native-manifest.json",
                                                              "quorvane-update.lock"}));
            EXPECT_TRUE(after.count("quorvane-chrome-plugin-update.exe") &&
                        after.at("quorvane-chrome-plugin-update.exe") == c.payload);
            EXPECT_NE(after.at("quorvane-native-manifest.json").find("quorvane-chrome-plugin-update.exe"),
                      std::string::npos);
        } else {
            // A refusal answers status 1 with a text chosen only by the command, changes no name
            // or byte, logs its reason and closes.
            EXPECT_EQ(afterHandshake(session),
                      (Messages{kEchoed, status(1, library ? "Error updating OLMEX.dll"
                                                           : "Error writing staged update file")}));
            EXPECT_EQ(namesAfter, namesBefore);
            EXPECT_TRUE(after == before) << "a file changed";
            EXPECT_TRUE(contains(session.log, "**** Error: Update refused: " + c.reason));
            EXPECT_TRUE(contains(session.log, "Closing..."));
        }
    }
}

}  // namespace testing_support
