// Loading, initialising, feeding and releasing the native library, with the
// system's loader and the library itself played by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "channel/framing.h"
#include "host/host_commands.h"
#include "host/host_run.h"
#include "library/host_callback.h"
#include "library/native_library.h"
#include "nm_client.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

using namespace testing_support;
using Events = std::vector<std::string>;

// ---- The fake loader and library -----------------------------------------------

struct FakeSystem {
    bool usesXmlLite = true;
    bool systemXmlLite = true;
    bool localXmlLite = true;
    bool loadsByPath = true;
    bool loadsByBareName = false;
    bool exportsInit = true;
    int initResult = 1;
    bool setsInitEntry = true;
    bool setsMessageEntry = true;
    bool setsReleaseEntry = true;
    std::function<void()> inInitLibrary, inInitEntry, inMessageEntry, inReleaseEntry;
    // Runs as the host's idle turn, where the library's window procedures
    // and timers run.
    std::function<void()> inIdleTurn;

    Events events;
    QuorvaneHostCallback callback = nullptr;
    bool tableWasClean = false;
    std::string libraryPath;
};
FakeSystem* fake = nullptr;

// Handles the fake loader gives out.
char systemXmlLiteModule, localXmlLiteModule, pathModule, bareModule;

std::string moduleName(platform::ModuleHandle module) {
    if (module == &systemXmlLiteModule) return "system xmllite";
    if (module == &localXmlLiteModule) return "local xmllite";
    if (module == &pathModule) return "library";
    if (module == &bareModule) return "bare library";
    return "?";
}

// Each library entry disturbs the x87 unit: another control word, and the
// invalid-operation flag raised.
void disturbFloatingPoint(std::uint16_t controlWord) {
    __asm__ __volatile__("fldcw %0" : : "m"(controlWord));
    __asm__ __volatile__("fldz\n\tfldz\n\tfdivrp\n\tfstp %%st(0)" : : : "st");
}

int depthInside() { return libraryCallDepth(); }

void QUORVANE_ENTRY fakeInitEntry(std::int32_t flavour, CallbackHolder* holder) {
    fake->events.push_back("initEntry " + std::to_string(flavour) + " depth " +
                           std::to_string(depthInside()));
    fake->callback = holder->callback;
    disturbFloatingPoint(0x087F);
    if (fake->inInitEntry) fake->inInitEntry();
}

void QUORVANE_ENTRY fakeMessageEntry(const QuorvaneChar16* function, std::intptr_t reserved1,
                                     const LibraryFrame* frame, std::intptr_t reserved2) {
    const std::basic_string<QuorvaneChar16> name(function);
    const bool usual = name == QUORVANE_TEXT("JSONFunction") && reserved1 == 0 && reserved2 == 0;
    fake->events.push_back("message " + std::to_string(frame->length) + " '" + frame->text + "'" +
                           (usual ? "" : " with unexpected arguments") + " depth " +
                           std::to_string(depthInside()));
    if (fake->inMessageEntry) {
        const std::string before(frame->text);
        fake->inMessageEntry();
        if (before != frame->text) fake->events.push_back("frame text changed beneath the library");
    }
}

void QUORVANE_ENTRY fakeReleaseEntry() {
    fake->events.push_back("releaseEntry depth " + std::to_string(depthInside()));
    disturbFloatingPoint(0x047F);
    if (fake->inReleaseEntry) fake->inReleaseEntry();
}

int QUORVANE_ENTRY fakeInitLibrary(NativeLibraryTable* table, std::int32_t size) {
    fake->tableWasClean = table->initEntry == nullptr && table->entry2 == nullptr &&
                          table->releaseEntry == nullptr && table->messageEntry == nullptr &&
                          table->entry5 == nullptr;
    fake->events.push_back("_initLibrary " + std::to_string(table->headerWord) + " " +
                           std::to_string(size) + " depth " + std::to_string(depthInside()));
    disturbFloatingPoint(0x0C7F);
    if (fake->inInitLibrary) fake->inInitLibrary();
    table->entry2 = table->entry5 = &pathModule;  // whatever the library likes
    if (fake->setsInitEntry) table->initEntry = fakeInitEntry;
    if (fake->setsMessageEntry) table->messageEntry = fakeMessageEntry;
    if (fake->setsReleaseEntry) table->releaseEntry = fakeReleaseEntry;
    return fake->initResult;
}

// Bare names are only ever looked for in the folders that the fake's event
// names: the system's, or the executable's and then the system's.
const std::string kLoadSystemXmlLite = "load xmllite.dll from the system folder";
const std::string kLoadBareLibrary = "load OLMEX.DLL from the executable's and the system's folders";

platform::ModuleHandle fakeLoadLibrary(const char* path) {
    fake->events.push_back(std::string("load ") + path);
    const std::string name = path;
    if (name.size() > 11 && name.compare(name.size() - 11, 11, "xmllite.dll") == 0)
        return fake->localXmlLite ? &localXmlLiteModule : nullptr;
    return fake->loadsByPath && name == fake->libraryPath ? &pathModule : nullptr;
}

platform::ModuleHandle fakeLoadLibraryFrom(const char* bareName, platform::ModuleFolders folders) {
    const std::string name = bareName;
    const bool system = folders == platform::ModuleFolders::System;
    if (name == "xmllite.dll" && system) {
        fake->events.push_back(kLoadSystemXmlLite);
        return fake->systemXmlLite ? &systemXmlLiteModule : nullptr;
    }
    if (name == "OLMEX.DLL" && !system) {
        fake->events.push_back(kLoadBareLibrary);
        return fake->loadsByBareName ? &bareModule : nullptr;
    }
    fake->events.push_back("load " + name + (system ? " from the system folder" : " from elsewhere"));
    return nullptr;
}

void* fakeFindSymbol(platform::ModuleHandle module, const char* name) {
    fake->events.push_back("find " + std::string(name) + " in " + moduleName(module));
    if (!fake->exportsInit || std::strcmp(name, "_initLibrary") != 0) return nullptr;
    QuorvaneInitLibrary entry = fakeInitLibrary;
    void* address = nullptr;
    std::memcpy(&address, &entry, sizeof address);
    return address;
}

void fakeFreeLibrary(platform::ModuleHandle module) {
    fake->events.push_back("free " + moduleName(module));
}

int fakeMessageBox(const char* text, const char* caption, unsigned style) {
    fake->events.push_back(std::string("box '") + caption + "' '" + text + "' " +
                           std::to_string(style));
    return 1;
}

bool fakeUsesXmlLite() { return fake->usesXmlLite; }

std::string fakeModuleLoadError(const char* path) { return std::string(path) + ": refused by the fake loader"; }

void fakeIdleTurn() {
    if (fake->inIdleTurn) fake->inIdleTurn();
}

const std::string kXmlLiteMissing =
    "box 'Library not loaded' 'Quorvane needs XMLLITE.DLL for execution, please install it "
    "first.' 16";
const std::string kFunctionsMissing =
    "box 'Library not loaded' 'Error locating Functions in OLMEX.dll' 16";
const std::string kTableSize = std::to_string(sizeof(NativeLibraryTable));

class Library : public ::testing::Test {
protected:
    Library()
        : load_(platform::sys.loadLibrary, fakeLoadLibrary),
          loadFrom_(platform::sys.loadLibraryFrom, fakeLoadLibraryFrom),
          find_(platform::sys.findSymbol, fakeFindSymbol),
          free_(platform::sys.freeLibrary, fakeFreeLibrary),
          box_(platform::sys.messageBox, fakeMessageBox),
          xmlLite_(platform::sys.usesXmlLite, fakeUsesXmlLite),
          loadError_(platform::sys.moduleLoadError, fakeModuleLoadError),
          executable_(dir / "quorvane-chrome-plugin.exe"),
          controlWord_(platform::saveFloatingPointControl()) {
        fake = &system;
        system.libraryPath = nativeLibraryPath();
        host.storedAddonVersion.clear();
    }
    ~Library() override {
        releaseNativeLibrary(host);
        platform::restoreFloatingPointControl(controlWord_);
        currentHost = nullptr;
        host.storedAddonVersion.clear();
        fake = nullptr;
    }
    bool load() { return loadNativeLibrary(system.libraryPath.c_str(), host.browserFlavour, &failure); }
    Messages messages() const { return messagesIn(streams.output); }
    std::vector<std::string> log() const { return logMessages(readFile(dir / "native-quorvane.log")); }
    // The events from the library's own load on, without the XmlLite probe.
    Events eventsFrom(const std::string& first) const {
        for (std::size_t i = 0; i < system.events.size(); ++i)
            if (system.events[i] == first) return Events(system.events.begin() + i, system.events.end());
        return system.events;
    }
    void expectFloatingPointUntouched() {
        EXPECT_EQ(platform::saveFloatingPointControl(), controlWord_);
        EXPECT_EQ(x87ExceptionFlags(), 0u);
    }

    platform::ScopedCall<decltype(platform::sys.loadLibrary)> load_;
    platform::ScopedCall<decltype(platform::sys.loadLibraryFrom)> loadFrom_;
    platform::ScopedCall<decltype(platform::sys.findSymbol)> find_;
    platform::ScopedCall<decltype(platform::sys.freeLibrary)> free_;
    platform::ScopedCall<decltype(platform::sys.messageBox)> box_;
    platform::ScopedCall<decltype(platform::sys.usesXmlLite)> xmlLite_;
    platform::ScopedCall<decltype(platform::sys.moduleLoadError)> loadError_;
    MemoryStreams streams;
    TempDir dir;
    FakeExecutablePath executable_;
    std::uint16_t controlWord_;
    FakeSystem system;
    HostContext host;
    std::string failure;  // why the last load() failed
};

// ---- loadNativeLibrary ------------------------------------------------------------

TEST_F(Library, LoadsProbesInitialisesAndHandsOverTheCallbackInThatOrder) {
    host.browserFlavour = BrowserFlavour::Opera;
    EXPECT_TRUE(load());
    EXPECT_EQ(system.events,
              (Events{kLoadSystemXmlLite, "free system xmllite", "load " + system.libraryPath,
                      "find _initLibrary in library", "_initLibrary 6 " + kTableSize + " depth 1",
                      "initEntry 6 depth 1"}));
    EXPECT_TRUE(system.tableWasClean);
    EXPECT_TRUE(system.callback == &hostCallback);
    EXPECT_EQ(libraryCallDepth(), 0);
    expectFloatingPointUntouched();
}

TEST_F(Library, EveryAttemptStartsFromACleanTable) {
    ASSERT_TRUE(load());
    system.tableWasClean = false;
    system.initResult = 0;
    EXPECT_FALSE(load());
    EXPECT_TRUE(system.tableWasClean) << "entries of the earlier load were still set";
}

struct XmlLiteCase {
    const char* name;
    bool uses, system, local;
    std::function<Events(const std::string& folder)> probe;
};

void PrintTo(const XmlLiteCase& c, std::ostream* out) { *out << c.name; }

class XmlLite : public Library, public ::testing::WithParamInterface<XmlLiteCase> {};

TEST_P(XmlLite, IsLookedForBeforeTheLibraryAndNeverStopsTheLoad) {
    system.usesXmlLite = GetParam().uses;
    system.systemXmlLite = GetParam().system;
    system.localXmlLite = GetParam().local;
    EXPECT_TRUE(load());
    Events expected = GetParam().probe(dir.path().string() + platform::pathSeparator());
    expected.push_back("load " + system.libraryPath);
    const Events& events = system.events;
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(Events(events.begin(), events.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(events.back(), "initEntry 5 depth 1");
}

INSTANTIATE_TEST_SUITE_P(
    Systems, XmlLite,
    ::testing::Values(
        XmlLiteCase{"InTheSystem", true, true, false,
                    [](const std::string&) { return Events{kLoadSystemXmlLite, "free system xmllite"}; }},
        // The copy beside the library is never freed.
        XmlLiteCase{"BesideTheLibrary", true, false, true,
                    [](const std::string& folder) {
                        return Events{kLoadSystemXmlLite, "load " + folder + "xmllite.dll"};
                    }},
        XmlLiteCase{"Nowhere", true, false, false,
                    [](const std::string& folder) {
                        return Events{kLoadSystemXmlLite, "load " + folder + "xmllite.dll",
                                      kXmlLiteMissing};
                    }},
        XmlLiteCase{"NotNeededOnThisSystem", false, false, false,
                    [](const std::string&) { return Events{}; }}),
    [](const auto& info) { return info.param.name; });

TEST_F(Library, TheBareNameIsTriedWhenTheFullPathFails) {
    system.loadsByPath = false;
    system.loadsByBareName = true;
    EXPECT_TRUE(load());
    EXPECT_EQ(eventsFrom("load " + system.libraryPath),
              (Events{"load " + system.libraryPath, kLoadBareLibrary, "find _initLibrary in bare library",
                      "_initLibrary 6 " + kTableSize + " depth 1", "initEntry 5 depth 1"}));
}

TEST_F(Library, ALibraryFoundNowhereShowsItsPathAndFails) {
    system.loadsByPath = false;
    EXPECT_FALSE(load());
    EXPECT_EQ(eventsFrom("load " + system.libraryPath),
              (Events{"load " + system.libraryPath, kLoadBareLibrary,
                      "box '" + system.libraryPath +
                          "' 'Failed to load OLMEX.dll.\nPossibly reinstall should help.' 16"}));
    // The loader's account of the full path, not of the fallback.
    EXPECT_EQ(failure, system.libraryPath + ": refused by the fake loader");
    expectFloatingPointUntouched();
}

struct InitCase {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    bool loads;
    std::string failure;
};

void PrintTo(const InitCase& c, std::ostream* out) { *out << c.name; }

class Initialisation : public Library, public ::testing::WithParamInterface<InitCase> {};

TEST_P(Initialisation, SucceedsOnlyWithANonZeroLowByteAndBothEntriesSet) {
    GetParam().arrange(system);
    EXPECT_EQ(load(), GetParam().loads);
    EXPECT_EQ(failure, GetParam().failure);
    const Events events = eventsFrom("find _initLibrary in library");
    if (GetParam().loads) {
        EXPECT_EQ(events.back(), "initEntry 5 depth 1");
    } else {
        EXPECT_EQ(events.back(), kFunctionsMissing);
        for (const std::string& event : events) {
            EXPECT_NE(event.rfind("initEntry", 0), 0u) << "initEntry called";
            EXPECT_NE(event.rfind("free", 0), 0u) << "the module stays loaded";
        }
    }
    expectFloatingPointUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, Initialisation,
    ::testing::Values(
        InitCase{"NoExport", [](FakeSystem& s) { s.exportsInit = false; }, false,
                 "OLMEX.dll does not export _initLibrary"},
        InitCase{"ReturnsZero", [](FakeSystem& s) { s.initResult = 0; }, false, "_initLibrary failed"},
        InitCase{"ReturnsZeroInItsLowByte", [](FakeSystem& s) { s.initResult = 0x7FFFFF00; }, false,
                 "_initLibrary failed"},
        InitCase{"ReturnsOneInItsLowByte", [](FakeSystem& s) { s.initResult = 0x12345601; }, true, ""},
        InitCase{"LeavesInitEntryNull", [](FakeSystem& s) { s.setsInitEntry = false; }, false,
                 "_initLibrary left initEntry or messageEntry empty"},
        InitCase{"LeavesMessageEntryNull", [](FakeSystem& s) { s.setsMessageEntry = false; }, false,
                 "_initLibrary left initEntry or messageEntry empty"},
        InitCase{"LeavesReleaseEntryNull", [](FakeSystem& s) { s.setsReleaseEntry = false; }, true, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Library, ANullPathChangesNothing) {
    const std::uint16_t odd = 0x0E7F;
    platform::restoreFloatingPointControl(odd);
    EXPECT_FALSE(loadNativeLibrary(nullptr, BrowserFlavour::Chrome));
    EXPECT_EQ(system.events, Events{});
    EXPECT_EQ(platform::saveFloatingPointControl(), odd);
}

// Paths that do not fit are never cut into the name of some other file.
TEST_F(Library, PathsTooLongOrWithoutAFolderAreNeverLoadedCut) {
    system.systemXmlLite = false;
    const std::string sep(1, platform::pathSeparator());
    const std::string folder248 = sep + std::string(246, 'f') + sep;  // 248 + 11 = 259 fits
    const std::string folder249 = sep + std::string(247, 'f') + sep;  // 249 + 11 = 260 does not
    struct PathCase {
        std::string library;
        Events loads;
    };
    for (const PathCase& c : std::vector<PathCase>{
             {folder248 + "OLMEX.dll",
              {kLoadSystemXmlLite, "load " + folder248 + "xmllite.dll", kXmlLiteMissing}},
             {folder249 + "OLMEX.dll", {kLoadSystemXmlLite, kXmlLiteMissing}},
             {"OLMEX.dll", {kLoadSystemXmlLite, kXmlLiteMissing}},
             // The executable's own path did not fit: no library path at all.
             {"", {kLoadSystemXmlLite, kXmlLiteMissing}}}) {
        SCOPED_TRACE(c.library);
        system.events.clear();
        system.libraryPath = c.library;
        system.localXmlLite = false;
        system.loadsByPath = false;
        load();
        EXPECT_EQ(failure, c.library.empty() ? "the library's path is too long"
                                             : c.library + ": refused by the fake loader");
        Events expected = c.loads;
        if (!c.library.empty()) expected.push_back("load " + c.library);
        expected.push_back(kLoadBareLibrary);
        ASSERT_GE(system.events.size(), expected.size());
        EXPECT_EQ(Events(system.events.begin(), system.events.begin() + static_cast<long>(expected.size())),
                  expected);
    }
}

TEST_F(Library, TheFloatingPointStateSurvivesEveryLibraryEntry) {
    ASSERT_TRUE(load());
    expectFloatingPointUntouched();
    host.libraryReady = true;
    releaseNativeLibrary(host);
    EXPECT_EQ(system.events.back(), "free library");
    expectFloatingPointUntouched();
}

// ---- initNativeLibrary, forwardToLibrary, releaseNativeLibrary ---------------------

TEST_F(Library, TheFirstLoadReplaysAnEmptyVersionAsTheHostBecomesCurrent) {
    HostContext* seen = nullptr;
    bool readyDuringReplay = false;
    system.inMessageEntry = [&] {
        seen = currentHost;
        readyDuringReplay = host.libraryReady;
    };
    EXPECT_TRUE(initNativeLibrary(host));
    EXPECT_EQ(system.events.back(), "message 0 '' depth 1");
    EXPECT_EQ(seen, &host);
    EXPECT_TRUE(readyDuringReplay);
    EXPECT_EQ(log().back(), "initLibrary, browser id: 5");

    const std::string frame = R"({"open":"x"})";
    forwardToLibrary(static_cast<std::int32_t>(frame.size()), frame.c_str());
    EXPECT_EQ(system.events.back(), "message 12 '{\"open\":\"x\"}' depth 1");
}

TEST_F(Library, EachLoadReplaysTheStoredVersionWithTheFlavourOfThatMoment) {
    host.storedAddonVersion = R"({"JSONCommand":"setAddonVersion","b":"Firefox"})";
    host.browserFlavour = BrowserFlavour::Firefox;
    ASSERT_TRUE(initNativeLibrary(host));
    EXPECT_EQ(eventsFrom("initEntry 1 depth 1"),
              (Events{"initEntry 1 depth 1",
                      "message 47 '" + host.storedAddonVersion + "' depth 1"}));

    releaseNativeLibrary(host);
    host.storedAddonVersion = R"({"JSONCommand":"setAddonVersion","b":"Opera"})";
    host.browserFlavour = BrowserFlavour::Opera;
    system.events.clear();
    ASSERT_TRUE(initNativeLibrary(host));
    EXPECT_EQ(eventsFrom("initEntry 6 depth 1"),
              (Events{"initEntry 6 depth 1", "message 45 '" + host.storedAddonVersion + "' depth 1"}));
}

TEST_F(Library, AReadyLibraryIsNotLoadedAgain) {
    ASSERT_TRUE(initNativeLibrary(host));
    system.events.clear();
    EXPECT_TRUE(initNativeLibrary(host));
    EXPECT_EQ(system.events, Events{"message 0 '' depth 1"});
}

// Each attempt is heard of: the extension would otherwise see its frames
// vanish.
TEST_F(Library, AFailedLoadLeavesTheHostNotReadyAndTheNextAttemptStartsOver) {
    system.initResult = 0;
    EXPECT_FALSE(initNativeLibrary(host));
    EXPECT_FALSE(host.libraryReady);
    EXPECT_EQ(currentHost, nullptr);
    system.events.clear();
    EXPECT_FALSE(initNativeLibrary(host));
    EXPECT_EQ(system.events.back(), kFunctionsMissing);
    EXPECT_EQ(system.events.front(), kLoadSystemXmlLite);
    const std::string failed = R"({"topic":"libraryLoadFailed", "data":"_initLibrary failed"})";
    EXPECT_EQ(messages(), (Messages{failed, failed}));
}

TEST_F(Library, CallbacksFromInitialisationAreIgnoredOnEveryLoad) {
    const QuorvaneChar16 text[] = {'x', 0};
    system.inInitLibrary = [&] {
        if (system.callback) system.callback("from _initLibrary", text);
    };
    system.inInitEntry = [&] { system.callback("from initEntry", text); };
    system.inMessageEntry = [&] { system.callback("from messageEntry", text); };
    for (int load = 0; load < 2; ++load) {
        ASSERT_TRUE(initNativeLibrary(host));
        releaseNativeLibrary(host);
    }
    EXPECT_EQ(messages(), (std::vector<std::string>{"{\"topic\":\"from messageEntry\", \"data\":\"x\"}",
                                                    "{\"topic\":\"from messageEntry\", \"data\":\"x\"}"}));
}

TEST_F(Library, ReleaseShutsDownUnloadsAndForgetsTheHost) {
    ASSERT_TRUE(initNativeLibrary(host));
    system.events.clear();
    releaseNativeLibrary(host);
    EXPECT_EQ(system.events, (Events{"releaseEntry depth 1", "free library"}));
    EXPECT_FALSE(host.libraryReady);
    EXPECT_EQ(currentHost, nullptr);
}

TEST_F(Library, ReleaseWithoutReleaseEntryKeepsTheModuleLoaded) {
    system.setsReleaseEntry = false;
    ASSERT_TRUE(initNativeLibrary(host));
    system.events.clear();
    releaseNativeLibrary(host);
    EXPECT_EQ(system.events, Events{});
    EXPECT_FALSE(host.libraryReady);
    EXPECT_EQ(currentHost, nullptr);
}

TEST_F(Library, ReleaseOfALibraryThatIsNotReadyDoesNothing) {
    releaseNativeLibrary(host);
    EXPECT_EQ(system.events, Events{});
    expectFloatingPointUntouched();
}

// ---- Frames pumped from within the library ----------------------------------------

TEST_F(Library, APumpedLibraryFrameReentersTheMessageEntry) {
    ASSERT_TRUE(initNativeLibrary(host));
    const std::string outer = R"({"outer":1})";
    const std::string inner = R"({"inner":2})";
    streams.input = nmclient::frame(inner);
    system.inMessageEntry = [&] {
        if (libraryCallDepth() == 1) system.callback(QUORVANE_PUMP_TOPIC, nullptr);
    };
    system.events.clear();
    forwardToLibrary(static_cast<std::int32_t>(outer.size()), outer.c_str());
    EXPECT_EQ(system.events, (Events{"message 11 '{\"outer\":1}' depth 1",
                                     "message 11 '{\"inner\":2}' depth 2"}));
    EXPECT_EQ(libraryCallDepth(), 0);
}

TEST_F(Library, APumpedPingIsAnsweredBeforeTheLibraryCallReturns) {
    ASSERT_TRUE(initNativeLibrary(host));
    streams.input = nmclient::frame(R"({"JSONCommand":"ping"})");
    std::vector<std::string> sentWhileInside;
    system.inMessageEntry = [&] {
        system.callback(QUORVANE_PUMP_TOPIC, nullptr);
        sentWhileInside = messages();
    };
    forwardToLibrary(2, "{}");
    EXPECT_EQ(sentWhileInside, std::vector<std::string>{"{\"topic\":\"pong\"}"});
}

// The replayed text must outlive a "setAddonVersion" that the library pumps
// while it still reads the replay.
TEST_F(Library, TheReplayedVersionStaysValidWhileANewOneArrives) {
    host.storedAddonVersion = R"({"JSONCommand":"setAddonVersion","v":"1.0","padding":")" +
                         std::string(100, 'p') + "\"}";
    streams.input = nmclient::frame(R"({"JSONCommand":"setAddonVersion","v":"2.0"})");
    system.inMessageEntry = [&] {
        if (host.storedAddonVersion.find("1.0") != std::string::npos)
            system.callback(QUORVANE_PUMP_TOPIC, nullptr);
    };
    ASSERT_TRUE(initNativeLibrary(host));
    EXPECT_EQ(host.storedAddonVersion, R"({"JSONCommand":"setAddonVersion","v":"2.0"})");
    for (const std::string& event : system.events)
        EXPECT_NE(event, "frame text changed beneath the library");
}

// A timer or window procedure of the library runs from the idle turn, where
// no entry of the library is on the stack, and pumps an update there.
TEST_F(Library, AnUpdatePumpedFromTheIdleTurnRunsOnceTheDispatchHasReturned) {
    ASSERT_TRUE(initNativeLibrary(host));
    platform::ScopedCall<decltype(platform::sys.idleTurn)> idle(platform::sys.idleTurn, fakeIdleTurn);
    const QuorvaneChar16 text[] = {'x', 0};
    int turns = 0;
    system.inIdleTurn = [&] {
        if (turns++ > 0) {
            streams.failPeeks = true;  // ends the loop
            return;
        }
        streams.input += nmclient::frame(updateFrame("updateDLL", "new library"));
        system.callback(QUORVANE_PUMP_TOPIC, nullptr);
        system.callback("after the pump", text);
        system.events.push_back("procedure returns");
    };
    system.events.clear();
    runMessageLoop(host);
    EXPECT_EQ(system.events, (Events{"procedure returns", "releaseEntry depth 1", "free library"}));
    const Messages sent = messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], topicMessage("after the pump", "x"));
    EXPECT_EQ(sent[1].rfind("{\"topic\":\"status\", \"code\":\"0\"", 0), 0u) << sent[1];
    EXPECT_EQ(readFile(dir / "OLMEX.dll"), "new library");
    EXPECT_FALSE(host.deferredUpdate);
}

TEST_F(Library, CallbacksDuringReleaseStillReachTheExtension) {
    ASSERT_TRUE(initNativeLibrary(host));
    const QuorvaneChar16 text[] = {'b', 'y', 'e', 0};
    system.inReleaseEntry = [&] { system.callback("closing", text); };
    releaseNativeLibrary(host);
    EXPECT_EQ(messages(), std::vector<std::string>{"{\"topic\":\"closing\", \"data\":\"bye\"}"});
}

}  // namespace
