// The Windows host under Wine, against the Windows reference host, both
// started and timed by the same minimal Windows client over CreatePipe pipes,
// as a browser starts a host.
#pragma once

#include <string>

namespace bench {

// The Windows programs, as Linux paths: the host, the reference host and the
// minimal client (bench/minimal_client.c), all run through `wine` with the
// prefix of scripts/wine-env.sh.
struct WindowsPrograms {
    std::string host, reference, client;
};

// Ping round trips of host and reference in alternating rounds, with the
// client, both hosts and Wine's server on one processor.
void windowsPing(const WindowsPrograms& programs);

// A ping padded to 64 MiB, from its first byte to the pong: the host reads
// it through its reading thread's buffer, the reference host straight.
void windowsLargeFrame(const WindowsPrograms& programs);

// Over 10 s in which the host waits for input: the processor time of all its
// threads, how often they were switched to, and Wine's server's processor
// time.
void windowsIdle(const WindowsPrograms& programs);

// From the start to the whole handshake, against the reference host's one
// frame.
void windowsStartUp(const WindowsPrograms& programs);

}  // namespace bench
