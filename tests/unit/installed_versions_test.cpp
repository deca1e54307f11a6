/*
 * Tests the version mark, quorvane-versions.txt in an install folder, which holds one "kind
 * version" line per kind, and the update lock. parseVersionMark accepts a text only when every
 * line is well formed; formatVersionMark writes a map back as text. installedVersion and
 * recordInstalledVersion read the file and rewrite it whole, keeping the other kinds' lines, and a
 * mark that cannot be parsed reads as absent. UpdateLock holds the lock file kUpdateLockFileName
 * through platform::sys.lockFile, one holder at a time.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "install/paths.h"
#include "platform/platform.h"
#include "test_support.h"
#include "update/installed_versions.h"

using namespace quorvane;

namespace {

using namespace testing_support;

TEST(VersionMark, IsReadOnlyWhenEveryLineIsAKindAndAVersion) {
    using Versions = std::map<std::string, std::string>;
    const struct {
        std::string text;
        bool readable;
        Versions versions;
    } cases[] = {
        {"", true, {}},
        {"library 2.0.0.1\n", true, {{"library", "2.0.0.1"}}},
        {"library 2.0.0.1\r\n", true, {{"library", "2.0.0.1"}}},
        {"host 1.2.3\nlibrary 02.0\n", true, {{"host", "1.2.3"}, {"library", "02.0"}}},
        {"library 2.0.0.1", false, {}},           // no line end: cut short
        {"library 2.0.0.1\nlibrary 3\n", false, {}},
        {"library 2.0.0.1 \n", false, {}},
        {"library  2.0.0.1\n", false, {}},
        {"Library 2.0.0.1\n", false, {}},
        {"library 2..1\n", false, {}},
        {"library -2\n", false, {}},
        {"library\n", false, {}},
        {"\n", false, {}},
        {std::string("library 2\0\n", 11), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The map starts with a leftover entry: a refused text must leave it empty, and an
        // accepted one must leave exactly its own pairs.
        Versions versions = {{"left", "over"}};
        EXPECT_EQ(parseVersionMark(c.text, &versions), c.readable);
        EXPECT_EQ(versions, c.versions);
        // Texts with \r or containing "02" are left out. For the rest, formatting the parsed map
        // gives the text back, with lines in key order ("host" before "library") and ending in \n.
        if (c.readable && c.text.find('\r') == std::string::npos && c.text.find("02") == std::string::npos) {
            EXPECT_EQ(formatVersionMark(versions), c.text);
        }
    }
}

TEST(VersionMark, IsWrittenWholeKeepingTheOtherKinds) {
    TempDir folder;
    const std::string mark = folder / "quorvane-versions.txt";
    EXPECT_EQ(installedVersion(folder.path().string(), kLibraryKind), "");
    EXPECT_TRUE(recordInstalledVersion(folder.path().string(), kLibraryKind, "1.0.0.1"));
    EXPECT_EQ(readFile(mark), "library 1.0.0.1\n");
    // A host line written by hand must survive the rewrite of the library line.
    writeFile(mark, "host 4.0\nlibrary 1.0.0.1\n");
    EXPECT_TRUE(recordInstalledVersion(folder.path().string(), kLibraryKind, "2.0.0.1"));
    EXPECT_EQ(readFile(mark), "host 4.0\nlibrary 2.0.0.1\n");
    EXPECT_EQ(installedVersion(folder.path().string(), kLibraryKind), "2.0.0.1");
    // Only the mark is left in the folder after rewriting, with no other file beside it.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"quorvane-versions.txt"});
}

TEST(VersionMark, OneThatCannotBeReadCountsAsAbsentAndIsReplaced) {
    TempDir folder;
    const std::string mark = folder / "quorvane-versions.txt";
    // A malformed version and 5000 bytes with no line end are both unreadable, so each reads as
    // absent and is replaced whole.
    for (const std::string& text : {std::string("library two\n"), std::string(5000, 'x')}) {
        writeFile(mark, text);
        EXPECT_EQ(installedVersion(folder.path().string(), kLibraryKind), "");
        EXPECT_TRUE(recordInstalledVersion(folder.path().string(), kLibraryKind, "1.0.0.1"));
        EXPECT_EQ(readFile(mark), "library 1.0.0.1\n");
    }
}

TEST(UpdateLock, IsHeldByOneOpenAtATime) {
    TempDir folder;
    const std::string path = folder / kUpdateLockFileName;
    {
        const UpdateLock first(folder.path().string());
        ASSERT_TRUE(first.held());
        // While first is held, a second lockFile on the same path returns null.
        platform::FileLock* second = platform::sys.lockFile(path.c_str(), 50);
        EXPECT_EQ(second, nullptr) << "two holders at once";
        platform::sys.unlockFile(second);
    }
    // After first goes out of scope, the lock can be taken again.
    platform::FileLock* again = platform::sys.lockFile(path.c_str(), 0);
    EXPECT_NE(again, nullptr) << "the lock was not given back";
    platform::sys.unlockFile(again);
    // A lock in a folder that does not exist is not held.
    EXPECT_FALSE(UpdateLock((folder / "missing").c_str()).held());
}

}  // namespace
