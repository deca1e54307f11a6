// Measures the Linux host against floors taken in the same run, and prints
// each figure beside its floor and target.
//
//   bench_driver --host HOST --reference REFERENCE_HOST --library OLMEX.dll
//                [--json FILE] [--only NAME[,NAME...]]
//
// Exits 1 when a target is missed, 2 on a usage or set-up error.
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
    HostFolder() {
        char pattern[] = "/tmp/quorvane-bench-XXXXXX";
        if (!mkdtemp(pattern)) fail("cannot make a temporary folder");
        folder_ = pattern;
        fs::copy_file(settings.host, folder_ / "quorvane-chrome-plugin.exe");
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

void pingRoundTrip() {
    constexpr int kPings = 20000;
    const std::string ping = R"({"JSONCommand":"ping"})";
    HostFolder folder;
    auto host = folder.start();
    readHandshake(*host);
    roundTrips(*host, ping, 500);  // warm-up
    const std::vector<double> hostTimes = roundTrips(*host, ping, kPings);
    finish(*host);

    auto reference = startReference({"pong"});
    roundTrips(*reference, ping, 500);
    const std::vector<double> floorTimes = roundTrips(*reference, ping, kPings);
    finish(*reference);

    addRatio("ping round trip p50", "us", percentile(hostTimes, 0.5), percentile(floorTimes, 0.5),
             2.0, true);
    addFigure("ping round trip p99", "us", percentile(hostTimes, 0.99),
              percentile(floorTimes, 0.99), "(information)", true);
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
        else if (option == "--only") {
            std::stringstream names(value);
            for (std::string name; std::getline(names, name, ',');) settings.only.push_back(name);
        } else fail("unknown option " + option);
    }
    if (settings.host.empty() || settings.reference.empty()) fail("--host and --reference are needed");
    signal(SIGPIPE, SIG_IGN);

    const std::vector<std::pair<std::string, std::function<void()>>> all = {
        {"ping", pingRoundTrip},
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
