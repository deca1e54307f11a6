// Measures the Linux host, and the Windows host under Wine, against floors
// taken in the same run, and prints each figure beside its floor and target.
//
//   bench_driver --host HOST --reference REFERENCE_HOST --client MINIMAL_CLIENT
//                --library OLMEX.dll
//                [--signed-host HOST --signing-key KEY --signing-command SCRIPT]
//                [--windows-host HOST.exe --windows-reference REFERENCE_HOST.exe
//                 --windows-client MINIMAL_CLIENT.exe]
//                [--json FILE] [--only NAME[,NAME...]]
//
// The signed update needs a host built with a key, its private key, and the
// command that signs with it (scripts/update-signing.sh). The Windows figures
// need Wine set up (scripts/wine-env.sh) and are left out without the three
// Windows programs.
//
// Exits 1 when a target is missed, 2 on a usage or set-up error.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "nm_client.h"
#include "wine_figures.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

struct Settings {
    std::string host, reference, client, library, json;
    std::string signedHost, signingKey, signingCommand;
    WindowsPrograms windows;
    std::vector<std::string> only;
};
Settings settings;

// ---- Processes under test ------------------------------------------------------

// A copy of the host in a folder of its own, with the sample library beside it.
class LinuxHostFolder : public HostFolder {
public:
    explicit LinuxHostFolder(const std::string& host = settings.host) : HostFolder(host, settings.library) {}
    std::unique_ptr<nmclient::HostProcess> start() const {
        auto host = std::make_unique<nmclient::HostProcess>();
        nmclient::HostProcess::Options options;
        options.executable = executable();
        options.arguments = {kOrigin};
        options.workingDirectory = folder().string();
        if (!host->start(options)) fail("cannot start the host");
        return host;
    }
};

std::unique_ptr<nmclient::HostProcess> startReference(std::vector<std::string> arguments) {
    auto host = std::make_unique<nmclient::HostProcess>();
    nmclient::HostProcess::Options options;
    options.executable = settings.reference;
    options.arguments = std::move(arguments);
    if (!host->start(options)) fail("cannot start the reference host");
    return host;
}

void readHandshake(nmclient::HostProcess& host) {
    if (!host.readMessage() || !host.readMessage()) fail("no handshake from the host");
}

void finish(nmclient::HostProcess& host) {
    host.closeInput();
    host.readAllMessages();
    host.wait();
}

// Processor time a process has used, from the scheduler's own account.
double cpuSeconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    in >> nanoseconds;
    return nanoseconds / 1e9;
}

// The most resident memory a process has had, in bytes.
double peakResidentBytes(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
}

bool wanted(const std::string& name) {
    return settings.only.empty() ||
           std::find(settings.only.begin(), settings.only.end(), name) != settings.only.end();
}

// The minimal client's figures for the host and the reference host, which
// it runs in alternating rounds, all on one processor: the host's figure,
// then the floor's, for each measure the mode prints.
std::vector<double> minimalClient(const std::vector<std::string>& mode, const HostFolder& folder,
                                  std::vector<std::string> reference, std::size_t count) {
    reference.insert(reference.begin(), settings.reference);
    const std::vector<std::string> words = clientCommand({settings.client}, mode, folder.executable(), reference);
    std::vector<double> numbers;
    onOneProcessor([&] { numbers = programNumbers(words, count); });
    return numbers;
}

// 20000 pings each, in rounds of 2000, timed by a C client that only writes
// and reads.
void pingRoundTrip() {
    LinuxHostFolder folder;
    const std::vector<double> times = minimalClient({"ping", "10", "2000"}, folder, {"pong"}, 4);
    addRatio("ping round trip p50", "us", times[0], times[2], 1.5, true);
    addFigure("ping round trip p99", "us", times[1], times[3], "(information)", true);
}

// Reads one logical message without decoding it while the clock runs: the
// envelopes' bodies up to the terminator.
std::vector<std::string> receiveEnvelopes(nmclient::HostProcess& host) {
    std::vector<std::string> bodies;
    for (;;) {
        std::optional<nmclient::Envelope> envelope = host.readEnvelope(120000);
        if (!envelope) fail("the message ended early");
        if (envelope->length == 11) return bodies;
        bodies.push_back(std::move(envelope->body));
    }
}

// The length of the logical message the envelopes carry: their data values
// with the escaping undone.
std::size_t logicalLength(const std::vector<std::string>& bodies) {
    std::size_t length = 0;
    for (const std::string& body : bodies) {
        const std::size_t end = body.size() - 2;  // before "}
        for (std::size_t i = 9; i < end; ++i, ++length)
            if (body[i] == '\\') ++i;
    }
    return length;
}

// 64 MiB of UTF-16 (32 Mi units) relayed in one callback: prose with a
// quotation and a Windows path in every sentence or, for information, dense
// JSON records.
void libraryRelay(const char* pattern, const char* name, bool informationOnly) {
    const std::string fill = std::string(R"({"sample":"fill","pattern":")") + pattern +
                             "\",\"units\":" + std::to_string(32L << 20) + "}";
    LinuxHostFolder folder;
    auto host = folder.start();
    readHandshake(*host);
    host->send(fill);  // loads the library, which builds the text once
    const std::size_t messageBytes = logicalLength(receiveEnvelopes(*host));
    auto reference = startReference({"emit", std::to_string(messageBytes), "repeat"});

    std::vector<double> hostRates, floorRates;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        host->send(fill);
        receiveEnvelopes(*host);
        hostRates.push_back(messageBytes / secondsSince(start) / 1e6);

        start = Clock::now();
        reference->send("{}");
        receiveEnvelopes(*reference);
        floorRates.push_back(messageBytes / secondsSince(start) / 1e6);
    }
    finish(*host);
    finish(*reference);
    if (informationOnly)
        addFigure(name, "MB/s", best(hostRates, true), best(floorRates, true), "(information)", true);
    else
        addRatio(name, "MB/s", best(hostRates, true), best(floorRates, true), 0.75, false);
}

std::string randomBytes(std::size_t size) {
    std::mt19937_64 random(20261212);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(&bytes[i], &value, 8);
    }
    return bytes;
}

using nmclient::base64;

// The output of a shell command, without its last line end.
std::string commandOutput(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) fail("cannot run " + command);
    std::string output;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    if (pclose(pipe) != 0) fail("failed: " + command);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// A 48 MiB updateDLL from the frame's last byte in the pipe to the status.
// Unsigned, against base64 -d of the payload into a file; signed, against
// that and openssl dgst -sha256 of the file.
void libraryUpdate(bool signedUpdate) {
    constexpr std::size_t kPayload = 48u << 20;  // base64 text; 36 MiB decoded
    const std::string bytes = randomBytes(kPayload / 4 * 3);
    const std::string payload = base64(bytes);
    LinuxHostFolder folder(signedUpdate ? settings.signedHost : settings.host);
    const fs::path input = folder.folder() / "payload.b64";
    const fs::path decoded = folder.folder() / "decoded.bin";
    std::ofstream(input, std::ios::binary) << payload;
    std::string command = "base64 -d '" + input.string() + "' > '" + decoded.string() + "'";
    std::string signature;
    if (signedUpdate) {
        std::ofstream(decoded, std::ios::binary) << bytes;
        signature = commandOutput("'" + settings.signingCommand + "' sign '" + settings.signingKey +
                                  "' updateDLL '" + decoded.string() + "'");
        signature = R"("signature":")" + signature + "\",";
        command += " && openssl dgst -sha256 '" + decoded.string() + "' > /dev/null";
    }
    const std::string frame = nmclient::frame(R"({"JSONCommand":"updateDLL",)" + signature +
                                              R"("data":")" + payload + "\"}");
    auto host = folder.start();
    readHandshake(*host);

    std::vector<double> hostTimes, floorTimes;
    for (int round = 0; round < kRounds; ++round) {
        host->write(frame);
        auto start = Clock::now();  // the frame's last byte is in the pipe
        const std::optional<std::string> status = host->readMessage(120000);
        if (!status || status->find("\"code\":\"0\"") == std::string::npos)
            fail("no success status after updateDLL");
        hostTimes.push_back(secondsSince(start) * 1e3);

        start = Clock::now();
        if (std::system(command.c_str()) != 0) fail("the floor's command failed: " + command);
        floorTimes.push_back(secondsSince(start) * 1e3);
    }
    finish(*host);
    addRatio(signedUpdate ? "signed updateDLL of a 48 MiB payload" : "updateDLL of a 48 MiB payload",
             "ms", best(hostTimes, false), best(floorTimes, false), 1.0, true);
}

// Frames of 100 bytes for the library's echo, 20000 written at once and
// answered one by one; the best of 9 rounds.
void smallLibraryFrames() {
    LinuxHostFolder folder;
    const std::vector<double> rates =
        minimalClient({"frames", std::to_string(kRounds), "20000"}, folder, {"echo"}, 2);
    addRatio("small library frames (100-byte echo)", "frames/s", rates[0], rates[1], 0.5, false);
}

void idleProcessorTime() {
    LinuxHostFolder folder;
    auto host = folder.start();
    readHandshake(*host);
    const double before = cpuSeconds(host->processId());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double spent = cpuSeconds(host->processId()) - before;
    finish(*host);
    addFigure("processor time idle for 10 s", "s", spent, 0, "<= 0.05 s", spent <= 0.05);
}

void peakMemory() {
    constexpr std::size_t kSize = 64u << 20;
    // A host command the host answers itself, padded to 64 MiB.
    std::string body = R"({"JSONCommand":"ping","pad":")";
    body.append(kSize - body.size() - 2, 'p');
    body += "\"}";
    LinuxHostFolder folder;
    auto host = folder.start();
    readHandshake(*host);
    host->send(body);
    if (host->readMessage() != std::optional<std::string>("{\"topic\":\"pong\"}"))
        fail("no answer to the 64 MiB frame");
    const double peak = peakResidentBytes(host->processId());
    finish(*host);
    const double limit = 1.1 * kSize + (16u << 20);
    addFigure("peak memory receiving a 64 MiB frame", "MiB", peak / (1 << 20),
              static_cast<double>(kSize) / (1 << 20), "<= 1.1x + 16 MiB", peak <= limit);
}

// From the start to the whole handshake, against the reference host's one
// frame; the median of 30 starts each.
void startUp() {
    LinuxHostFolder folder;
    const std::vector<double> times = minimalClient({"startup", "30"}, folder, {"hello"}, 2);
    addRatio("start-up to the handshake", "ms", times[0], times[1], 1.5, true);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            fail("usage: bench_driver --host H --reference R --client C --library L [--json F]");
        const std::string value = argv[++i];
        if (option == "--host") settings.host = value;
        else if (option == "--reference") settings.reference = value;
        else if (option == "--client") settings.client = value;
        else if (option == "--library") settings.library = value;
        else if (option == "--windows-host") settings.windows.host = value;
        else if (option == "--windows-reference") settings.windows.reference = value;
        else if (option == "--windows-client") settings.windows.client = value;
        else if (option == "--json") settings.json = value;
        else if (option == "--signed-host") settings.signedHost = value;
        else if (option == "--signing-key") settings.signingKey = value;
        else if (option == "--signing-command") settings.signingCommand = value;
        else if (option == "--only") {
            std::stringstream names(value);
            for (std::string name; std::getline(names, name, ',');) settings.only.push_back(name);
        } else fail("unknown option " + option);
    }
    if (settings.host.empty() || settings.reference.empty() || settings.client.empty())
        fail("--host, --reference and --client are needed");
    const bool windows = !settings.windows.host.empty() && !settings.windows.reference.empty() &&
                         !settings.windows.client.empty();
    signal(SIGPIPE, SIG_IGN);

    const std::vector<std::pair<std::string, std::function<void()>>> all = {
        {"ping", pingRoundTrip},
        {"relay", [] { libraryRelay("text", "library relay, 64 MiB of UTF-16 text", false); }},
        {"relay-json", [] { libraryRelay("json", "library relay of dense JSON text", true); }},
        {"update", [] { libraryUpdate(false); }},
        {"signed-update", [] {
             if (settings.signedHost.empty() || settings.signingKey.empty() ||
                 settings.signingCommand.empty())
                 fail("the signed update needs --signed-host, --signing-key and --signing-command");
             libraryUpdate(true);
         }},
        {"frames", smallLibraryFrames},
        {"idle", idleProcessorTime},
        {"memory", peakMemory},
        {"startup", startUp},
        {"windows-ping", [] { windowsPing(settings.windows); }},
        {"windows-large", [] { windowsLargeFrame(settings.windows); }},
        {"windows-idle", [] { windowsIdle(settings.windows); }},
        {"windows-startup", [] { windowsStartUp(settings.windows); }},
    };
    for (const auto& [name, measure] : all) {
        if (!wanted(name) || (name.rfind("windows-", 0) == 0 && !windows)) continue;
        std::fprintf(stderr, "bench: measuring %s...\n", name.c_str());
        measure();
    }
    return report(settings.json);
}
