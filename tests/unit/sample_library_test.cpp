// The build's sample library, loaded into the test process by the real
// system loader: its export, its calling conventions and its callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel/framing.h"
#include "host/host_commands.h"
#include "library/native_library.h"
#include "library/quorvane_library.h"
#include "nm_client.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

using namespace testing_support;

// Collects "caption: text" for each message box recordBox intercepts. recordBox returns 1 to its
// caller without showing anything.
std::vector<std::string> boxes;
int recordBox(const char* text, const char* caption, unsigned) {
    boxes.push_back(std::string(caption) + ": " + text);
    return 1;
}

std::vector<TopicMessage> topicMessages(const std::string& output) {
    std::vector<TopicMessage> list;
    // value() requires every message in the output to parse as a topic message.
    for (const std::string& message : messagesIn(output)) list.push_back(parseTopicMessage(message).value());
    return list;
}

void forward(const std::string& frame) {
    // Hands a frame to the loaded library in the same way the host would.
    forwardToLibrary(static_cast<std::int32_t>(frame.size()), frame.c_str());
}

TEST(SampleLibrary, ExportsExactlyInitLibrary) {
    const std::string path = sampleLibrary().string();
    platform::ModuleHandle module = platform::sys.loadLibrary(path.c_str());
    ASSERT_NE(module, nullptr) << path;
    // The library must export the decorated name _initLibrary and not the plain initLibrary.
    EXPECT_NE(platform::sys.findSymbol(module, "_initLibrary"), nullptr);
    EXPECT_EQ(platform::sys.findSymbol(module, "initLibrary"), nullptr);
    platform::sys.freeLibrary(module);
}

TEST(SampleLibrary, RunsInTheHostProcessAndLeavesTheX87StateAlone) {
    TempDir dir;
    // The sample is copied as OLMEX.dll next to the fake executable path, the layout the load runs
    // against.
    fs::copy_file(sampleLibrary(), dir.path() / "OLMEX.dll");
    FakeExecutablePath executable(dir / "quorvane-chrome-plugin.exe");
    MemoryStreams streams;
    platform::ScopedCall<decltype(platform::sys.messageBox)> box(platform::sys.messageBox, recordBox);
    boxes.clear();
    // The x87 control word is saved before the load and compared after init and after release,
    // together with the x87 exception flags, so the library may change neither.
    const std::uint16_t controlWord = platform::saveFloatingPointControl();

    HostContext host;
    ASSERT_TRUE(initNativeLibrary(host));
    // No message box may appear during the load; the streamed text is shown only on failure.
    EXPECT_EQ(boxes, std::vector<std::string>{}) << "XmlLite is there, or not needed";
    EXPECT_EQ(platform::saveFloatingPointControl(), controlWord);
    EXPECT_EQ(x87ExceptionFlags(), 0u);

    forward(R"({"sample":"relay","case":"escapes"})");
    forward(R"({"sample":"report"})");
    // The table's size appears in both report.table and the call record, so it is computed here,
    // not written out.
    const std::string size = std::to_string(sizeof(NativeLibraryTable));
    EXPECT_EQ(topicMessages(streams.output),
              (std::vector<TopicMessage>{
                  {"escapes", "a\\b\"c"},
                  {"report.flavour", "5"},
                  {"report.table", "6 " + size},
                  {"report.versionLength", "0"},
                  {"report.version", ""},
                  {"report.calls", "initLibrary(6," + size + ") initEntry(5) message(0) message(35) message(19)"}}));

    releaseNativeLibrary(host);
    EXPECT_EQ(platform::saveFloatingPointControl(), controlWord);
    EXPECT_EQ(x87ExceptionFlags(), 0u);
    EXPECT_FALSE(host.libraryReady);
}

// Frees of the library's module; the XmlLite probe frees a module of its own.
platform::ModuleHandle libraryModule = nullptr;
// noteLoad keeps the handle whose file name is OLMEX.dll, and countFree counts frees of that
// handle only. Both forward to the real calls, so the library still loads and unloads.
int freed = 0;
platform::ModuleHandle noteLoad(const char* path) {
    platform::ModuleHandle module = platform::realCalls().loadLibrary(path);
    if (fs::path(path).filename() == "OLMEX.dll") libraryModule = module;
    return module;
}
void countFree(platform::ModuleHandle module) {
    if (module == libraryModule) ++freed;
    platform::realCalls().freeLibrary(module);
}

// Without releaseEntry the module stays loaded, and with it what the library
// remembers: its calls so far and the callback of its first load, which it
// uses again inside _initLibrary when loaded a second time.
TEST(SampleLibrary, WithoutReleaseEntryTheModuleStaysLoadedAcrossAReload) {
    TempDir dir;
    // This variant of the sample library is built without releaseEntry.
    fs::copy_file(sampleLibrary("no_release"), dir.path() / "OLMEX.dll");
    FakeExecutablePath executable(dir / "quorvane-chrome-plugin.exe");
    MemoryStreams streams;
    platform::ScopedCall<decltype(platform::sys.loadLibrary)> load(platform::sys.loadLibrary, noteLoad);
    platform::ScopedCall<decltype(platform::sys.freeLibrary)> free(platform::sys.freeLibrary, countFree);
    platform::ScopedCall<decltype(platform::sys.messageBox)> box(platform::sys.messageBox, recordBox);
    freed = 0;

    HostContext host;
    ASSERT_TRUE(initNativeLibrary(host));
    releaseNativeLibrary(host);
    EXPECT_FALSE(host.libraryReady);
    // Releasing clears currentHost even though the module stays loaded.
    EXPECT_EQ(currentHost, nullptr);
    // Clearing the output means only messages produced after the second load are counted.
    streams.output.clear();
    ASSERT_TRUE(initNativeLibrary(host));
    forward(R"({"sample":"report"})");
    const std::string size = std::to_string(sizeof(NativeLibraryTable));
    const std::vector<TopicMessage> messages = topicMessages(streams.output);
    // The report gives five messages, so any message sent from the callback inside the second
    // _initLibrary would make the count larger.
    ASSERT_EQ(messages.size(), 5u) << "nothing before the report: the callback inside _initLibrary was ignored";
    // The call record spans both loads, showing that the module's state survived the release.
    EXPECT_EQ(messages[4], (TopicMessage{"report.calls", "initLibrary(6," + size +
                                                             ") initEntry(5) message(0) initLibrary(6," +
                                                             size + ") initEntry(5) message(0) message(19)"}));
    releaseNativeLibrary(host);
    EXPECT_NE(libraryModule, nullptr);
    // The module was loaded but was never freed, not even by the final release.
    EXPECT_EQ(freed, 0);
}

}  // namespace
