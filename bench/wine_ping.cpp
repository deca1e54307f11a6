// The ping round trip of the Windows host, for running under Wine: the host
// started over CreatePipe pipes, as a browser starts it, and pinged one frame
// at a time. Prints the percentiles. Information only: under Wine the host's
// idle turn sleeps 1 ms between peeks, as it does on Windows.
//
//   wine_ping.exe HOST [PINGS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nm_client.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wine_ping HOST [PINGS]\n");
        return 2;
    }
    const int pings = argc > 2 ? std::atoi(argv[2]) : 2000;
    nmclient::HostProcess host;
    nmclient::HostProcess::Options options;
    options.executable = argv[1];
    options.arguments = {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"};
    if (!host.start(options) || !host.readMessage() || !host.readMessage()) {
        std::fprintf(stderr, "wine_ping: no handshake\n");
        return 1;
    }
    const std::string frame = nmclient::frame(R"({"JSONCommand":"ping"})");
    std::vector<double> times;
    for (int i = 0; i < pings + 100; ++i) {
        const auto start = std::chrono::steady_clock::now();
        host.write(frame);
        if (!host.readMessage()) return 1;
        if (i >= 100)
            times.push_back(std::chrono::duration<double, std::micro>(
                                std::chrono::steady_clock::now() - start)
                                .count());
    }
    host.closeInput();
    host.wait();
    std::sort(times.begin(), times.end());
    std::printf("ping round trip over %d pings: p50 %.0f us, p99 %.0f us\n", pings,
                times[times.size() / 2], times[times.size() * 99 / 100]);
    return 0;
}
