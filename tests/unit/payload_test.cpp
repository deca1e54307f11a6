/*
 * Tests the update payload path: checking and decoding the base64 "data" member, then
 * savePayloadToFile, which takes a JSON frame, a callback run before the target is replaced, and
 * optional payload checks. The SavePayload fixture seeds a target file in a temporary folder and
 * models the host releasing its native library, so each test can tell whether the file was
 * replaced and whether the release happened. Checks are recorded through three hooks: a start hook
 * given the frame's head, a feed hook given decoded bytes in pieces, and a verdict hook given the
 * temporary file's path. A refusal, an unopenable folder or a failing write must leave the old
 * file, the loaded library and the folder untouched.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "library/native_library.h"
#include "platform/platform.h"
#include "test_support.h"
#include "update/payload.h"

using namespace quorvane;

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// One payload and the exact bytes it must decode to; std::string holds the embedded NUL bytes of
// the last case.
struct DecodeCase {
    std::string payload;
    std::string bytes;
};

// Prints only the payload, so a failing case is named by its input rather than by raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << "payload " << c.payload; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheFileBytesForWellFormedPayloads) {
    const std::string& payload = GetParam().payload;
    ASSERT_TRUE(isWellFormedBase64(payload.data(), payload.size()));
    const std::size_t size = decodedSize(payload.data(), payload.size());
    // The buffer rounds the payload up to whole four-character groups of three bytes each, plus
    // four spare bytes, so a trailing partial group has room; for "QUJDRA" that is (6 + 3) / 4 * 3
    // + 4 = 10 bytes. Only the first decodedSize bytes are compared.
    std::string out((payload.size() + 3) / 4 * 3 + 4, '\0');
    decodeBase64(reinterpret_cast<unsigned char*>(&out[0]), payload.data(),
                 static_cast<std::uint32_t>(payload.size()));
    EXPECT_EQ(out.substr(0, size), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Payloads, Decoding,
                         ::testing::Values(DecodeCase{"QUJD", "ABC"}, DecodeCase{"QQ==", "A"},
                                           DecodeCase{"QUI=", "AB"}, DecodeCase{"QUJDRA", "ABCD"},
                                           DecodeCase{"QUJDREU", "ABCDE"},
                                           DecodeCase{"////++++", "\xff\xff\xff\xfb\xef\xbe"},
                                           DecodeCase{"AAECAwQF", std::string("\0\1\2\3\4\5", 6)}),
                         testing_support::PrintedCaseName());

TEST(DecodingShape, BytesOutsideTheAlphabetKeepTheirPositionsPreviousValue) {
    // The second group's '!' leaves the first group's value at position 1.
    unsigned char out[6];
    // out is not initialised, so this test relies on the two decodes agreeing on all six bytes
    // rather than on any preset content.
    decodeBase64(out, "QUJDR!JD", 8);
    unsigned char expected[6];
    decodeBase64(expected, "QUJDRUJD", 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6),
              std::string(reinterpret_cast<char*>(expected), 6));
}

struct FormCase {
    std::string payload;
    bool wellFormed;
};

void PrintTo(const FormCase& c, std::ostream* out) {
    *out << (c.wellFormed ? "well-formed " : "malformed ") << c.payload;
}

class WellFormed : public ::testing::TestWithParam<FormCase> {};

TEST_P(WellFormed, AcceptsOnlyStandardBase64InOnePiece) {
    const std::string& payload = GetParam().payload;
    EXPECT_EQ(isWellFormedBase64(payload.data(), payload.size()), GetParam().wellFormed) << payload;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, WellFormed,
    ::testing::Values(FormCase{"QUJD", true}, FormCase{"QQ==", true}, FormCase{"QUJDRA", true},
                      FormCase{"QUJDR", false},     // one more than a multiple of four
                      FormCase{"QUJDQQ=", false},   // padding that does not complete a group
                      FormCase{"QQ=A", false},      // '=' before the end
                      FormCase{"Q===", false},      // three padding bytes
                      FormCase{"QU JD", false},     // a blank
                      FormCase{"QUJD\nQUJD", false},
                      FormCase{"QU\\/D", false},    // an escaped slash
                      FormCase{"QUJD\",\"x\":\"QUJD", false},  // another member after "data"
                      FormCase{"QUJD-_", false}),              // the URL alphabet
    testing_support::PrintedCaseName());

// ---- savePayloadToFile -----------------------------------------------------

class SavePayload : public ::testing::Test {
protected:
    // Members initialise in declaration order, so dir exists before executable and target are
    // built from it. The target is seeded with "old library" so every test can tell whether it was
    // replaced.
    SavePayload() : executable(dir / "host.exe") { writeFile(target, "old library"); }
    // The four-argument form passes no payload checks.
    bool save(const std::string& frame) {
        return savePayloadToFile(releaseLibrary, target.c_str(), frame.c_str(),
                                 static_cast<std::int32_t>(frame.size()));
    }
    TempDir dir;
    testing_support::FakeExecutablePath executable;
    std::string target = dir / "OLMEX.dll";
    HostContext host;
    // What the host does before an update replaces a file.
    BeforeReplacing releaseLibrary = [this] {
        if (host.libraryReady) releaseNativeLibrary(host);
    };
};

TEST_F(SavePayload, WritesTheDecodedBytesAndReleasesTheLibraryFirst) {
    host.libraryReady = true;
    // The frame's "data" member is base64 for "ABCD". The log must hold exactly the save line and
    // the byte count.
    EXPECT_TRUE(save(R"({"JSONCommand":"updateDLL","data":"QUJDRA=="})"));
    EXPECT_EQ(readFile(target), "ABCD");
    EXPECT_FALSE(host.libraryReady);
    const auto log = testing_support::logMessages(readFile(dir / "native-quorvane.log"));
    EXPECT_EQ(log, (std::vector<std::string>{"Saving to file: " + target, "Written 4 bytes"}));
}

// Each frame lacks "data", carries malformed base64, has "data" followed by another member, or
// ends inside an open string. libraryReady is set again on every pass, so a release in any
// iteration would show.
TEST_F(SavePayload, RefusesBeforeReleasingOrTouchingAnything) {
    for (const char* frame :
         {R"({"JSONCommand":"updateDLL"})", R"({"JSONCommand":"updateDLL","data":"QUJ"})",
          R"({"JSONCommand":"updateDLL","data":"QUJD!"})", R"({"data":"QUJD","x":"y"})",
          R"({"JSONCommand":"updateDLL","data":")"}) {
        host.libraryReady = true;
        EXPECT_FALSE(save(frame)) << frame;
        EXPECT_TRUE(host.libraryReady) << frame;
        EXPECT_EQ(readFile(target), "old library") << frame;
    }
}

// Pointing the target into a folder that does not exist makes opening the file fail. The library
// staying loaded shows that the file is opened before the release callback runs.
TEST_F(SavePayload, AFolderThatCannotBeWrittenIsReportedAndTheLibraryStaysLoaded) {
    host.libraryReady = true;
    target = (dir.path() / "missing" / "OLMEX.dll").string();
    EXPECT_FALSE(save(R"({"data":"QUJD"})"));
    EXPECT_TRUE(host.libraryReady);
    const auto log = testing_support::logMessages(readFile(dir / "native-quorvane.log"));
    // Only the last two log entries are compared, so any earlier lines the save writes do not
    // matter.
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"**** Error: Failed to open file for saving", ""}));
}

// ---- Checks on the way into the file ------------------------------------------

// What a check saw, and what it answers at each step.
struct CheckRecord {
    // The frame head handed to the start hook; it is overwritten on each call.
    std::string head;
    // Every piece handed to the feed hook, appended in order, so it equals the whole decoded file
    // only if no byte is skipped or repeated.
    std::string fed;
    std::string atVerdict;  // the temporary file's content when the verdict was asked
    // Returned by the start hook. Setting it to a reason makes the check refuse at that step, and
    // the reason appears in the log after "Update refused:".
    std::string refuseAtStart;
    std::string refuseAtVerdict;
};

// All three lambdas capture record by reference, so the record must outlive the save call that
// uses the check.
PayloadCheck recordingCheck(CheckRecord& record) {
    return PayloadCheck{
        [&record](const char* head, std::size_t size) {
            record.head.assign(head, size);
            return record.refuseAtStart;
        },
        [&record](const unsigned char* bytes, std::size_t size) {
            record.fed.append(reinterpret_cast<const char*>(bytes), size);
        },
        [&record](const char* temporary) {
            // The verdict hook reads the temporary file by its path, so atVerdict shows what was
            // on disk when the verdict was asked.
            record.atVerdict = readFile(temporary);
            return record.refuseAtVerdict;
        }};
}

// Several pieces of decoding, and a length that is no multiple of three.
const std::string kLargeFile = [] {
    std::string bytes(200001, '\0');
    // Byte i is i * 131 % 251; for example, i = 2 gives 262 % 251 = 11.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    return bytes;
}();

// Both checks must see the same bytes, so a decoded piece is handed to every check rather than
// used up by the first.
TEST_F(SavePayload, ChecksSeeEveryDecodedByteOnceAndAnAcceptedFileReplacesTheOld) {
    CheckRecord first, second;
    const std::string frame = testing_support::updateFrame("updateDLL", kLargeFile);
    EXPECT_TRUE(savePayloadToFile(releaseLibrary, target.c_str(), frame.c_str(),
                                  static_cast<std::int32_t>(frame.size()),
                                  {recordingCheck(first), recordingCheck(second)}));
    // The head is the frame up to and including the comma that follows the command member.
    EXPECT_EQ(first.head, R"({"JSONCommand":"updateDLL",)");
    for (const CheckRecord* record : {&first, &second}) {
        // EXPECT_TRUE on == keeps a failure from printing 200001 bytes; only the size is streamed.
        EXPECT_TRUE(record->fed == kLargeFile) << record->fed.size() << " bytes fed";
        EXPECT_TRUE(record->atVerdict == kLargeFile) << record->atVerdict.size() << " bytes in the file";
    }
    EXPECT_TRUE(readFile(target) == kLargeFile);
}

TEST_F(SavePayload, ARefusingCheckLeavesTheFileAndTheLibraryAsTheyWere) {
    const struct {
        const char* step;
        bool atStart;
    } cases[] = {{"start", true}, {"verdict", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Removing the log on each pass lets the log assertions below see only this pass's run.
        std::remove((dir / "native-quorvane.log").c_str());
        CheckRecord accepting, refusing;
        (c.atStart ? refusing.refuseAtStart : refusing.refuseAtVerdict) = "the check said no";
        host.libraryReady = true;
        const std::string frame = testing_support::updateFrame("updateDLL", kLargeFile);
        EXPECT_FALSE(savePayloadToFile(releaseLibrary, target.c_str(), frame.c_str(),
                                       static_cast<std::int32_t>(frame.size()),
                                       {recordingCheck(accepting), recordingCheck(refusing)}));
        EXPECT_TRUE(host.libraryReady);
        EXPECT_EQ(readFile(target), "old library");
        // The accepting check comes first. A refusal at start leaves it fed nothing, since feeding
        // begins only after every start hook passes; a refusal at verdict leaves it fed the whole
        // file.
        EXPECT_EQ(accepting.fed.size(), c.atStart ? 0u : kLargeFile.size());
        // Only the target and the log may remain, so the temporary file must be gone after a
        // refusal.
        for (const auto& entry : testing_support::fs::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() == "OLMEX.dll" ||
                        entry.path().filename() == "native-quorvane.log")
                << "left behind: " << entry.path();
        const auto log = testing_support::logMessages(readFile(dir / "native-quorvane.log"));
        EXPECT_TRUE(testing_support::contains(log, "**** Error: Update refused: the check said no"));
        EXPECT_FALSE(testing_support::contains(log, "Written 200001 bytes"));
    }
}

// The first write goes half-way; the next one fails, as on a full disk.
int chunkWrites = 0;
// chunkWrites is global and counts calls across the test. The first call writes half its bytes
// through the real call, and every later call returns -1.
long failHalfway(std::intptr_t file, const void* data, std::size_t size) {
    if (chunkWrites++ > 0) return -1;
    return platform::realCalls().writeChunk(file, data, size / 2);
}

TEST_F(SavePayload, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
    // The counter is reset because it persists between tests in the same process.
    chunkWrites = 0;
    // failHalfway replaces platform::sys.writeChunk while `failing` is alive.
    platform::ScopedCall<decltype(platform::sys.writeChunk)> failing(platform::sys.writeChunk,
                                                                    failHalfway);
    // This frame has no command member, and host.libraryReady is false, so the release callback
    // does nothing here.
    EXPECT_FALSE(save(R"({"data":"QUJDREVGR0g="})"));
    EXPECT_EQ(readFile(target), "old library");
    // A failed write must leave neither a partial target nor a temporary file behind.
    for (const auto& entry : testing_support::fs::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "OLMEX.dll" ||
                    entry.path().filename() == "native-quorvane.log")
            << "left behind: " << entry.path();
}

}  // namespace
