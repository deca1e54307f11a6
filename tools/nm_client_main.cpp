// nm-client: plays the browser's part against a native-messaging host.
//
//   nm-client [OPTIONS] [ACTIONS] -- HOST [HOST-ARGS...]
//
// Options:
//   --raw               print each envelope (its length and body) as it arrives
//   --full              print long messages whole (default: the first 400 bytes
//                       of a message, 160 of a frame sent)
//   --program PATH      word 0 of the host's command line (default: HOST)
//   --env NAME=VALUE    add a variable to the host's environment
//   --cwd DIR           the host's working directory
//   --timeout MS        how long one read may wait (default 20000)
// Actions, carried out in order:
//   --send JSON         send one frame whose body is JSON, as given
//   --send-file FILE    send one frame whose body is FILE's bytes
//   --expect N          wait for N logical messages and print them
// Then the host's input is closed, every further message is printed until its
// output ends, and the client exits with the host's exit code.
//
// Each logical message is printed on one line; control characters appear as
// \n, \r, \t or \xNN, and a message carried by several envelopes says so.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nm_client.h"

namespace {

struct Action {
    enum Kind { Send, Expect } kind;
    std::string body;
    int count = 0;
};

bool raw = false;
bool full = false;
int timeoutMs = 20000;

std::string readable(const std::string& text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > limit) out += "... [" + std::to_string(text.size()) + " bytes]";
    return out;
}

void printMessage(const nmclient::HostProcess& host, const std::string& message) {
    std::string line = "<- " + readable(message, full ? message.size() : 400);
    if (host.lastMessageEnvelopes() > 1)
        line += "   (" + std::to_string(host.lastMessageEnvelopes()) + " envelopes)";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints the next message, or the next envelope in raw mode; false when the
// output has ended or the wait ran out.
bool showNext(nmclient::HostProcess& host) {
    if (raw) {
        std::optional<nmclient::Envelope> envelope = host.readEnvelope(timeoutMs);
        if (!envelope) return false;
        std::printf("[%d] %s\n", envelope->length,
                    readable(envelope->body, full ? envelope->body.size() : 400).c_str());
        std::fflush(stdout);
        return true;
    }
    std::optional<std::string> message = host.readMessage(timeoutMs);
    if (!message) return false;
    printMessage(host, *message);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: nm-client [--raw] [--full] [--program P] [--env N=V] [--cwd D] "
                 "[--timeout MS] [--send JSON | --send-file F | --expect N]... -- HOST [ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    nmclient::HostProcess::Options options;
    std::vector<Action> actions;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--") {
            ++i;
            break;
        } else if (option == "--raw") {
            raw = true;
        } else if (option == "--full") {
            full = true;
        } else if (option == "--program" && hasValue) {
            options.programPath = argv[++i];
        } else if (option == "--env" && hasValue) {
            options.environment.push_back(argv[++i]);
        } else if (option == "--cwd" && hasValue) {
            options.workingDirectory = argv[++i];
        } else if (option == "--timeout" && hasValue) {
            timeoutMs = std::atoi(argv[++i]);
        } else if (option == "--send" && hasValue) {
            actions.push_back({Action::Send, argv[++i]});
        } else if (option == "--send-file" && hasValue) {
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "nm-client: cannot read %s\n", argv[i]);
                return 2;
            }
            actions.push_back({Action::Send, std::string(std::istreambuf_iterator<char>(in),
                                                         std::istreambuf_iterator<char>())});
        } else if (option == "--expect" && hasValue) {
            actions.push_back({Action::Expect, std::string(), std::atoi(argv[++i])});
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    options.executable = argv[i];
    for (++i; i < argc; ++i) options.arguments.push_back(argv[i]);

    nmclient::HostProcess host;
    if (!host.start(options)) {
        std::fprintf(stderr, "nm-client: cannot start %s\n", options.executable.c_str());
        return 2;
    }
    for (const Action& action : actions) {
        if (action.kind == Action::Send) {
            std::printf("-> %s\n", readable(action.body, full ? action.body.size() : 160).c_str());
            std::fflush(stdout);
            if (!host.send(action.body)) std::fprintf(stderr, "nm-client: the host stopped reading\n");
        } else {
            for (int n = 0; n < action.count; ++n)
                if (!showNext(host)) {
                    std::fprintf(stderr, "nm-client: expected %d messages, got %d\n", action.count, n);
                    break;
                }
        }
    }
    host.closeInput();
    while (showNext(host)) {
    }
    const int code = host.wait(timeoutMs);
    if (!host.errorText().empty()) std::fprintf(stderr, "%s", host.errorText().c_str());
    if (!host.protocolError().empty())
        std::fprintf(stderr, "nm-client: %s\n", host.protocolError().c_str());
    return code;
}
