/*
 * Checks, in a real installation folder, that a test-key host refuses to roll itself or its
 * library back to an older version, and that a library update waits for the update lock. Each
 * scenario builds an Installed. It wipes and recreates the folder with a regular host and a
 * placeholder manifest, runs hosts with the place's environment, and removes the folder when
 * destroyed. Updates are signed frames built from fixtures and host files. Outcomes are read from
 * the answers and from the staged and regular executables, the library, the versions mark, the
 * manifest and the log. The log is deleted before each run so that only that run's entries show.
 */
#include "rollback.h"

#include <gtest/gtest.h>

#include <optional>

#include "host_sandbox.h"
#include "platform/platform.h"
#include "signed_updates.h"

namespace testing_support {
namespace {

// Exact answers expected when a library update or the staging of a host update is refused.
const std::string kLibraryRefused =
    "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error updating OLMEX.dll\"}";
const std::string kStagingRefused =
    "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error writing staged update file\"}";
// Only a prefix with no closing brace; success answers are matched with rfind(..., 0), which is
// true only when the answer starts with it.
const std::string kStatusZero = "{\"topic\":\"status\", \"code\":\"0\"";
const std::string kChromeOrigin = "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/";

// The installation's folder and files, made afresh for each scenario with
// `regular` installed and its manifest.
struct Installed {
    // Any leftovers are removed with errors ignored, so a missing folder is no failure. The copy
    // throws if it fails.
    explicit Installed(const InstallationPlace& place, const std::string& regularSource)
        : place(place) {
        std::error_code ignored;
        fs::remove_all(place.folder, ignored);
        fs::create_directories(place.folder);
        fs::copy_file(regularSource, regular);
        // The placeholder has no quote after the executable's name, so manifestNamesRegular is
        // true only once a host has rewritten the manifest.
        writeFile(manifest, "a manifest naming quorvane-chrome-plugin.exe");
    }
    ~Installed() {
        std::error_code ignored;
        fs::remove_all(place.folder, ignored);
    }

    nmclient::HostProcess::Options options(const fs::path& executable) const {
        nmclient::HostProcess::Options options;
        options.executable = executable.string();
        options.arguments = {kChromeOrigin};
        options.workingDirectory = place.folder.string();
        options.environment = place.environment;
        return options;
    }
    // The messages after the handshake of a run of the regular host that is
    // sent `frames`.
    Messages send(const std::vector<std::string>& frames) const {
        forgetLog();
        // This overload leaves session.log empty; the log is read through logLines instead.
        const Session session = runSession(options(regular), frames);
        EXPECT_EQ(session.exitCode, 0) << session.errorText;
        return afterHandshake(session);
    }
    // The staged executable's launch, as the browser starts it.
    void launchStaged() const {
        forgetLog();
        nmclient::HostProcess launch;
        ASSERT_TRUE(launch.start(options(staged)));
        EXPECT_EQ(launch.readAllMessages(), Messages{});
        EXPECT_EQ(launch.wait(), 0);
        // A staged launch must send nothing, exit 0 and log that it ran in update mode.
        EXPECT_TRUE(contains(logLines(), "Plugin launched in update mode"));
    }
    // Removes the log, so that what follows shows in it alone. On Windows a
    // host that keeps it open keeps it from being removed.
    void forgetLog() const {
        std::error_code ignored;
        fs::remove(log, ignored);
    }
    std::vector<std::string> logLines() const {
        // A missing log reads as no lines rather than failing.
        return fs::exists(log) ? logMessages(readFile(log)) : std::vector<std::string>{};
    }
    bool manifestNamesRegular() const {
        const std::string text = readFile(manifest);
        return text.find("quorvane-chrome-plugin.exe\"") != std::string::npos &&
               text.find("-update.exe") == std::string::npos;
    }

    // The path members below are built from place.folder in their initializers, so `place` must
    // stay declared before them.
    const InstallationPlace& place;
    fs::path regular = place.folder / kHostName;
    fs::path staged = place.folder / "quorvane-chrome-plugin-update.exe";
    fs::path manifest = place.folder / "quorvane-native-manifest.json";
    fs::path library = place.folder / "OLMEX.dll";
    fs::path mark = place.folder / "quorvane-versions.txt";
    fs::path log = place.folder / "native-quorvane.log";
};

// Log line a host writes when it refuses an update for `reason`.
std::string refusal(const std::string& reason) { return "**** Error: Update refused: " + reason; }

std::string nativeUpdate(const std::string& signatureFixture, const std::string& host) {
    // An updateNative frame whose payload is the bytes of the named test-key host, signed with the
    // named fixture.
    return signedUpdateFrame("updateNative", signingFixture(signatureFixture), readFile(testKeyHost(host)));
}

}  // namespace

void expectNoHostRollback(const InstallationPlace& place) {
    const std::string older = readFile(testKeyHost("signed"));
    const std::string next = readFile(testKeyHost("next"));
    {
        SCOPED_TRACE("another host has installed the next version since this one started");
        Installed installed(place, testKeyHost("signed"));
        nmclient::HostProcess first;
        // This host starts while the older version is installed and stays running, handshake read,
        // until the newer one has replaced it.
        ASSERT_TRUE(first.start(installed.options(installed.regular)));
        first.readMessage();
        first.readMessage();

        EXPECT_EQ(installed.send({nativeUpdate("next.updateNative", "next")}), Messages{});
        EXPECT_EQ(readFile(installed.staged), next);
        installed.launchStaged();
        ASSERT_EQ(readFile(installed.regular), next);

        installed.forgetLog();
        // The still-running older host now gets its own version. Against the newer installed host
        // this is a rollback, so staging is refused: the staged file keeps the newer bytes and the
        // regular executable stays newer.
        first.send(nativeUpdate("signed.updateNative", "signed"));
        EXPECT_EQ(first.readAllMessages(), Messages{kStagingRefused});
        EXPECT_EQ(first.wait(), 0);
        EXPECT_TRUE(contains(installed.logLines(), refusal("version older than the installed host")));
        EXPECT_EQ(readFile(installed.regular), next);
        EXPECT_EQ(readFile(installed.staged), next) << "the refused file was staged";
        EXPECT_TRUE(installed.manifestNamesRegular()) << readFile(installed.manifest);
    }
    {
        SCOPED_TRACE("the staged launch of an older executable over a newer installed one");
        Installed installed(place, testKeyHost("next"));
        // The older executable is staged directly and the manifest points at it, with no staging
        // by a host.
        fs::copy_file(testKeyHost("signed"), installed.staged);
        writeFile(installed.manifest, "a manifest naming quorvane-chrome-plugin-update.exe");
        // The launch refuses to install the older version over the newer one, and the manifest
        // must end up naming the regular host again.
        installed.launchStaged();
        EXPECT_TRUE(contains(installed.logLines(), refusal("version older than the installed host")));
        EXPECT_EQ(readFile(installed.regular), next);
        EXPECT_TRUE(installed.manifestNamesRegular()) << readFile(installed.manifest);
    }
    {
        SCOPED_TRACE("the same version, staged and launched");
        Installed installed(place, testKeyHost("signed"));
        // A placeholder library whose removal shows that the same-version launch did install.
        writeFile(installed.library, "a library");
        EXPECT_EQ(installed.send({nativeUpdate("signed.updateNative", "signed")}), Messages{});
        EXPECT_EQ(readFile(installed.staged), older);
        installed.launchStaged();
        EXPECT_FALSE(contains(installed.logLines(), refusal("version older than the installed host")));
        EXPECT_FALSE(fs::exists(installed.library)) << "the launch did not install";
        EXPECT_TRUE(installed.manifestNamesRegular()) << readFile(installed.manifest);
    }
}

void expectNoLibraryRollback(const InstallationPlace& place) {
    const std::string v1 = QUORVANE_SAMPLE_LIBRARY_VERSION;
    const std::string v2 = QUORVANE_SAMPLE_NEWER_VERSION;
    struct Library {
        std::string variant, fixture;
    };
    // A Library pairs a sample variant with its signing fixture; kStagedLaunch has an empty
    // fixture, which marks a step that stages and launches the next host instead.
    const Library kV1{"", "library.updateDLL"}, kV2{"newer", "newer-library.updateDLL"},
        kNone{"unversioned", "unversioned-library.updateDLL"}, kStagedLaunch{"", ""};
    struct Step {
        Library library;  // kStagedLaunch: the next host staged and launched
        std::string reason;  // empty: accepted
    };
    const std::string keyed = testKeyHost("signed");
    // Each case gives a host, a mark written beforehand, and steps whose reason is empty when
    // accepted. It then gives the library variant expected at the end ("-" for none) and the mark
    // expected at the end. For example, in "v2 then v1" v2 is accepted and v1 is refused as older.
    // The newer library stays, and the mark reads "library " + v2 + "\n".
    const struct {
        const char* name;
        std::string host;
        std::string markBefore;  // empty: none
        std::vector<Step> steps;
        std::string libraryAfter;  // variant; "-" none
        std::string markAfter;     // empty: none
        bool markUnreadable;       // logged as such
    } cases[] = {
        {"v2 then v1", keyed, "", {{kV2, ""}, {kV1, "version older than the installed library"}}, "newer",
         "library " + v2 + "\n", false},
        {"v2, a staged launch that deletes the library, then v1", keyed, "",
         {{kV2, ""}, {kStagedLaunch, ""}, {kV1, "version older than the installed library"}}, "-",
         "library " + v2 + "\n", false},
        {"the same version twice", keyed, "", {{kV1, ""}, {kV1, ""}}, "", "library " + v1 + "\n", false},
        {"v1 then v2", keyed, "", {{kV1, ""}, {kV2, ""}}, "newer", "library " + v2 + "\n", false},
        {"a library without a version", keyed, "", {{kNone, "version unreadable"}}, "-", "", false},
        {"a mark of a newer library, kept by a reinstall", keyed, "library 3.0.0.0\n",
         {{kV2, "version older than the installed library"}}, "-", "library 3.0.0.0\n", false},
        {"a mark that cannot be read counts as absent", keyed, "library two\n", {{kV1, ""}}, "",
         "library " + v1 + "\n", true},
        {"a host without a key checks no version and keeps no mark", builtHost(), "",
         {{kV2, ""}, {kV1, ""}, {kNone, ""}}, "unversioned", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed(place, c.host);
        // A preset mark stands for versions recorded by an earlier installation.
        if (!c.markBefore.empty()) writeFile(installed.mark, c.markBefore);
        for (const Step& step : c.steps) {
            // Staged-launch step: the next host is staged and launched, which must leave no
            // library. The recorded mark still refuses the later v1.
            if (step.library.fixture.empty()) {
                EXPECT_EQ(installed.send({nativeUpdate("next.updateNative", "next")}), Messages{});
                installed.launchStaged();
                EXPECT_FALSE(fs::exists(installed.library));
                continue;
            }
            SCOPED_TRACE(step.library.fixture);
            const std::string bytes = readFile(sampleLibrary(step.library.variant));
            const Messages answers =
                installed.send({signedUpdateFrame("updateDLL", signingFixture(step.library.fixture), bytes)});
            // Each library update gets exactly one answer after the handshake.
            ASSERT_EQ(answers.size(), 1u);
            const std::vector<std::string> log = installed.logLines();
            if (step.reason.empty()) {
                EXPECT_EQ(answers[0].rfind(kStatusZero, 0), 0u) << answers[0];
                EXPECT_EQ(readFile(installed.library), bytes);
            } else {
                EXPECT_EQ(answers[0], kLibraryRefused);
                EXPECT_TRUE(contains(log, refusal(step.reason))) << step.reason;
            }
            // With an unreadable mark, every step must log that the mark counts as absent.
            if (c.markUnreadable) {
                EXPECT_TRUE(contains(log, "**** Error: The mark of installed versions cannot be read; "
                                          "it counts as absent: " + installed.mark.string()));
            }
        }
        // "(none)" stands for an absent library on both sides of the comparison, and an absent
        // mark compares as the empty string.
        const std::string libraryAfter =
            c.libraryAfter == "-" ? std::string("(none)") : readFile(sampleLibrary(c.libraryAfter));
        EXPECT_TRUE((fs::exists(installed.library) ? readFile(installed.library) : "(none)") == libraryAfter)
            << "another library is installed";
        EXPECT_EQ(fs::exists(installed.mark) ? readFile(installed.mark) : "", c.markAfter);
    }
}

void expectAnUpdateWaitsForTheLock(const InstallationPlace& place) {
    Installed installed(place, testKeyHost("signed"));
    const std::string lockPath = (place.folder / "quorvane-update.lock").string();
    // The test process takes the update lock itself before the host starts.
    platform::FileLock* held = platform::sys.lockFile(lockPath.c_str(), 0);
    ASSERT_NE(held, nullptr);
    nmclient::HostProcess host;
    ASSERT_TRUE(host.start(installed.options(installed.regular)));
    host.readMessage();
    host.readMessage();
    const std::string bytes = readFile(sampleLibrary());
    host.send(signedUpdateFrame("updateDLL", signingFixture("library.updateDLL"), bytes));
    // The host must not answer or write the library within 300 while the lock is held.
    EXPECT_FALSE(host.readMessage(300).has_value()) << "answered while another process held the lock";
    EXPECT_FALSE(fs::exists(installed.library));
    // Once the lock is released, the same pending update must succeed and install the sample's
    // bytes.
    platform::sys.unlockFile(held);
    const std::optional<std::string> answer = host.readMessage();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->rfind(kStatusZero, 0), 0u) << *answer;
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(readFile(installed.library), bytes);
}

}  // namespace testing_support
