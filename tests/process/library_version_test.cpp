// How a library carries its file version on Linux: the section that the
// library makers' CMake function writes, and embed_resources' option that
// writes the same bytes.
#include <gtest/gtest.h>

#include "host_sandbox.h"
#include "platform/resource_blob.h"

namespace {

using namespace testing_support;

// The tool that writes the version bytes, taken from the build folder.
const std::string kEmbed = std::string(QUORVANE_BUILD_DIR) + "/embed_resources";

std::string section(const std::string& path) {
    std::string bytes;
    // A failed read records a test failure but still returns, so the caller's comparison fails as
    // well.
    EXPECT_TRUE(platform::blob::readElfSection(path.c_str(), platform::blob::kSectionName, &bytes)) << path;
    return bytes;
}

TEST(LibraryVersion, TheCMakeFunctionAndEmbedResourcesWriteTheSameSection) {
    TempDir scratch;
    const std::string bin = scratch / "version.bin";
    // The same version the build gave the sample library, so the two sections must match byte for
    // byte.
    ASSERT_EQ(runCommand(kEmbed, {bin, "--file-version", QUORVANE_SAMPLE_LIBRARY_VERSION}).exitCode, 0);
    EXPECT_TRUE(section(sampleLibrary().string()) == readFile(bin));

    // The C output, for a library written in C, compiles as strict C and
    // exports nothing.
    const std::string source = scratch / "version.c";
    const std::string object = scratch / "version.o";
    // With a .c path the output is C source, which is compiled below and must carry the same
    // section as the binary form.
    ASSERT_EQ(runCommand(kEmbed, {source, "--file-version", "1.0.0.1"}).exitCode, 0);
    const CommandResult compiled =
        runCommand("/usr/bin/cc", {"-std=c11", "-Wall", "-Wextra", "-Werror", "-c", source, "-o", object});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.errors;
    EXPECT_TRUE(section(object) == readFile(bin));
    // With only external and defined symbols listed, empty output means the object exports
    // nothing.
    EXPECT_EQ(runCommand("/usr/bin/nm", {"--extern-only", "--defined-only", object}).output, "");
}

TEST(LibraryVersion, OnlyFourNumbersOfSixteenBitsAreAVersion) {
    TempDir scratch;
    const std::string script = scratch / "stamp.cmake";
    const struct {
        const char* version;
        bool valid;
    } cases[] = {{"1.2.3.4", true}, {"7", true}, {"65535.0.00065535.1", true}, {"1.2.3.4.5", false},
                 {"1.65536", false}, {"1..2", false}, {"1.2.", false}, {"", false}, {"1.a", false},
                 {"-1", false}, {"99999999999999999999", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const CommandResult embedded = runCommand(kEmbed, {scratch / "v.bin", "--file-version", c.version});
        EXPECT_EQ(embedded.exitCode, c.valid ? 0 : 2) << embedded.errors;
        // Only rejected versions are also given to the CMake function, which must fail and name
        // itself in its error.
        if (c.valid) continue;
        writeFile(script, std::string("include(\"") + QUORVANE_SOURCE_DIR +
                              "/cmake/QuorvaneLibraryVersion.cmake\")\nquorvane_library_version(olmex \"" +
                              c.version + "\")\n");
        const CommandResult configured = runCommand("/usr/bin/cmake", {"-P", script});
        EXPECT_NE(configured.exitCode, 0);
        EXPECT_NE(configured.errors.find("quorvane_library_version(olmex)"), std::string::npos)
            << configured.errors;
    }
}

}  // namespace
