// Measures the Linux host against floors taken in the same run, and prints
// each figure beside its floor and target.
//
//   bench_driver --host HOST --reference REFERENCE_HOST --library OLMEX.dll
//                [--signed-host HOST --signing-key KEY --signing-command SCRIPT]
//                [--json FILE] [--only NAME[,NAME...]]
//
// The signed update needs a host built with a key, its private key, and the
// command that signs with it (scripts/update-signing.sh).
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

#include "nm_client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
    std::string host, reference, library, json;
    std::string signedHost, signingKey, signingCommand;
    std::vector<std::string> only;
};
Settings settings;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(2);
}

// ---- Processes under test ------------------------------------------------------

// A copy of the host in a folder of its own, with the sample library beside it.
class HostFolder {
public:
    explicit HostFolder(const std::string& host = settings.host) {
        char pattern[] = "/tmp/quorvane-bench-XXXXXX";
        if (!mkdtemp(pattern)) fail("cannot make a temporary folder");
        folder_ = pattern;
        fs::copy_file(host, folder_ / "quorvane-chrome-plugin.exe");
        if (!settings.library.empty()) fs::copy_file(settings.library, folder_ / "OLMEX.dll");
    }
    ~HostFolder() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::unique_ptr<nmclient::HostProcess> start() const {
        auto host = std::make_unique<nmclient::HostProcess>();
        nmclient::HostProcess::Options options;
        options.executable = (folder_ / "quorvane-chrome-plugin.exe").string();
        options.arguments = {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"};
        options.workingDirectory = folder_.string();
        if (!host->start(options)) fail("cannot start the host");
        return host;
    }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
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

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The best of several rounds: what the machine can do when nothing else
// interferes, for the host and its floor alike.
double best(const std::vector<double>& values, bool highest) {
    return highest ? *std::max_element(values.begin(), values.end())
                   : *std::min_element(values.begin(), values.end());
}

// ---- Figures -------------------------------------------------------------------

struct Figure {
    std::string name;
    std::string unit;
    double host = 0;
    double floor = 0;  // 0: none
    double ratio = 0;
    std::string target;
    bool met = false;
    std::string note;
};

std::vector<Figure> figures;

void addFigure(std::string name, std::string unit, double host, double floor, std::string target,
               bool met) {
    Figure figure;
    figure.name = std::move(name);
    figure.unit = std::move(unit);
    figure.host = host;
    figure.floor = floor;
    figure.ratio = floor > 0 ? host / floor : 0;
    figure.target = std::move(target);
    figure.met = met;
    figures.push_back(figure);
}

// A figure whose ratio to its floor must stay at most (or at least) `limit`.
void addRatio(std::string name, std::string unit, double host, double floor, double limit,
              bool atMost) {
    const double ratio = host / floor;
    char target[32];
    std::snprintf(target, sizeof target, "%s %.1fx", atMost ? "<=" : ">=", limit);
    addFigure(std::move(name), std::move(unit), host, floor, target,
              atMost ? ratio <= limit : ratio >= limit);
}

bool wanted(const std::string& name) {
    return settings.only.empty() ||
           std::find(settings.only.begin(), settings.only.end(), name) != settings.only.end();
}

// Round trips of one frame and its answer, one at a time.
std::vector<double> roundTrips(nmclient::HostProcess& host, const std::string& body, int count) {
    const std::string frame = nmclient::frame(body);
    std::vector<double> times;
    times.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        host.write(frame);
        if (!host.readMessage()) fail("no answer to a round trip");
        times.push_back(secondsSince(start) * 1e6);
    }
    return times;
}

// Host and floor are measured in alternation, so that both see the same
// machine: these machines are shared, and their speed drifts within seconds.
// Throughput and elapsed time take the best round of each, latency the
// percentiles of all round trips.
constexpr int kRounds = 9;

// Runs `measure` with this process and the hosts it starts on one processor:
// a round trip then costs what the programs do, not how long a sleeping
// process on another processor takes to wake, which on a shared virtual
// machine swings by tens of microseconds from one second to the next.
template <typename Measure>
void onOneProcessor(Measure measure) {
    cpu_set_t saved, one;
    sched_getaffinity(0, sizeof saved, &saved);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    measure();
    sched_setaffinity(0, sizeof saved, &saved);
}

void pingRoundTrip() {
    constexpr int kPings = 20000;
    constexpr int kBlock = 500;
    const std::string ping = R"({"JSONCommand":"ping"})";
    HostFolder folder;
    auto host = folder.start();
    readHandshake(*host);
    auto reference = startReference({"pong"});
    roundTrips(*host, ping, 500);  // warm-up
    roundTrips(*reference, ping, 500);
    std::vector<double> hostTimes, floorTimes;
    for (int done = 0; done < kPings; done += kBlock) {
        for (double t : roundTrips(*host, ping, kBlock)) hostTimes.push_back(t);
        for (double t : roundTrips(*reference, ping, kBlock)) floorTimes.push_back(t);
    }
    finish(*host);
    finish(*reference);
    addRatio("ping round trip p50", "us", percentile(hostTimes, 0.5), percentile(floorTimes, 0.5),
             2.0, true);
    addFigure("ping round trip p99", "us", percentile(hostTimes, 0.99),
              percentile(floorTimes, 0.99), "(information)", true);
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
    HostFolder folder;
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
        addRatio(name, "MB/s", best(hostRates, true), best(floorRates, true), 0.5, false);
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
    HostFolder folder(signedUpdate ? settings.signedHost : settings.host);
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

// Frames per second of small frames sent at once and answered one by one.
double framesPerSecond(nmclient::HostProcess& host, const std::string& body, int count) {
    std::string frames;
    for (int i = 0; i < count; ++i) frames += nmclient::frame(body);
    const auto start = Clock::now();
    host.write(frames);
    for (int i = 0; i < count; ++i)
        if (!host.readMessage()) fail("a small frame was not answered");
    return count / secondsSince(start);
}

void smallLibraryFrames() {
    constexpr int kFrames = 20000;
    std::string body = R"({"sample":"echo","pad":")";
    body.append(100 - body.size() - 2, 'p');
    body += "\"}";
    HostFolder folder;
    auto host = folder.start();
    readHandshake(*host);
    auto reference = startReference({"echo"});
    framesPerSecond(*host, body, 200);  // loads the library, warms up
    framesPerSecond(*reference, body, 200);
    std::vector<double> hostRates, floorRates;
    for (int round = 0; round < kRounds; ++round) {
        hostRates.push_back(framesPerSecond(*host, body, kFrames));
        floorRates.push_back(framesPerSecond(*reference, body, kFrames));
    }
    finish(*host);
    finish(*reference);
    addRatio("small library frames (100-byte echo)", "frames/s", best(hostRates, true),
             best(floorRates, true), 0.3, false);
}

void idleProcessorTime() {
    HostFolder folder;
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
    HostFolder folder;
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

void startUp() {
    constexpr int kRuns = 30;
    HostFolder folder;
    std::vector<double> hostTimes, floorTimes;
    for (int i = 0; i < kRuns + 3; ++i) {
        auto start = Clock::now();
        auto host = folder.start();
        readHandshake(*host);
        const double hostTime = secondsSince(start) * 1e3;
        finish(*host);

        start = Clock::now();
        auto reference = startReference({"hello"});
        if (!reference->readMessage()) fail("no frame from the reference host");
        const double floorTime = secondsSince(start) * 1e3;
        finish(*reference);
        if (i >= 3) {  // the first runs warm the caches
            hostTimes.push_back(hostTime);
            floorTimes.push_back(floorTime);
        }
    }
    addRatio("start-up to the handshake", "ms", median(hostTimes), median(floorTimes), 3.0, true);
}

// ---- Report --------------------------------------------------------------------

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 1 ? "%.2f" : "%.4f", value);
    return text;
}

int report() {
    bool allMet = true;
    std::printf("%-40s %12s %12s %8s %18s  %s\n", "figure", "host", "floor", "ratio", "target",
                "result");
    for (const Figure& f : figures) {
        allMet = allMet && f.met;
        std::printf("%-40s %12s %12s %8s %18s  %s\n", f.name.c_str(),
                    (number(f.host) + " " + f.unit).c_str(),
                    f.floor > 0 ? (number(f.floor) + " " + f.unit).c_str() : "-",
                    f.floor > 0 ? number(f.ratio).c_str() : "-", f.target.c_str(),
                    f.met ? "met" : "MISSED");
    }
    if (!settings.json.empty()) {
        std::ofstream out(settings.json);
        out << "{\n  \"figures\": [\n";
        for (std::size_t i = 0; i < figures.size(); ++i) {
            const Figure& f = figures[i];
            out << "    {\"figure\": \"" << f.name << "\", \"unit\": \"" << f.unit
                << "\", \"host\": " << f.host << ", \"floor\": " << f.floor
                << ", \"ratio\": " << f.ratio << ", \"target\": \"" << f.target
                << "\", \"met\": " << (f.met ? "true" : "false") << "}"
                << (i + 1 < figures.size() ? "," : "") << "\n";
        }
        out << "  ],\n  \"allMet\": " << (allMet ? "true" : "false") << "\n}\n";
    }
    return allMet ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) fail("usage: bench_driver --host H --reference R --library L [--json F]");
        const std::string value = argv[++i];
        if (option == "--host") settings.host = value;
        else if (option == "--reference") settings.reference = value;
        else if (option == "--library") settings.library = value;
        else if (option == "--json") settings.json = value;
        else if (option == "--signed-host") settings.signedHost = value;
        else if (option == "--signing-key") settings.signingKey = value;
        else if (option == "--signing-command") settings.signingCommand = value;
        else if (option == "--only") {
            std::stringstream names(value);
            for (std::string name; std::getline(names, name, ',');) settings.only.push_back(name);
        } else fail("unknown option " + option);
    }
    if (settings.host.empty() || settings.reference.empty()) fail("--host and --reference are needed");
    signal(SIGPIPE, SIG_IGN);

    const std::vector<std::pair<std::string, std::function<void()>>> all = {
        {"ping", [] { onOneProcessor(pingRoundTrip); }},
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
    };
    for (const auto& [name, measure] : all) {
        if (!wanted(name)) continue;
        std::fprintf(stderr, "bench: measuring %s...\n", name.c_str());
        measure();
    }
    return report();
}
