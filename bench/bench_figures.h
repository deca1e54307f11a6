// What the parts of the benchmark driver share: the table of figures and its
// report, statistics over rounds, the hosts under test, processes on one
// processor, and the output of the programs that measure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

// Says why on standard error and ends the driver with exit code 2.
[[noreturn]] void fail(const std::string& why);

// ---- The table -------------------------------------------------------------

// A figure with its floor (0: none) and target, and whether it met it.
void addFigure(std::string name, std::string unit, double host, double floor, std::string target,
               bool met);

// A figure whose ratio to its floor must stay at most (or at least) `limit`.
void addRatio(std::string name, std::string unit, double host, double floor, double limit,
              bool atMost);

// Prints the table, writes it as JSON to `json` unless that is empty, and
// returns 0 when every target was met, else 1.
int report(const std::string& json);

// ---- Rounds ----------------------------------------------------------------

// Host and floor are measured in alternation, so that both see the same
// machine: these machines are shared, and their speed drifts within seconds.
// Throughput and elapsed time take the best round of each, latency the
// percentiles of all round trips.
constexpr int kRounds = 9;

// The best of several rounds: what the machine can do when nothing else
// interferes, for the host and its floor alike.
double best(const std::vector<double>& values, bool highest);

// ---- Hosts under test ------------------------------------------------------

// What the browser passes the host: the calling extension's origin.
constexpr char kOrigin[] = "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/";

// A copy of the host `host` in a temporary folder of its own, with `library`
// (empty: none) beside it as OLMEX.dll; the folder goes with the object.
class HostFolder {
public:
    explicit HostFolder(const std::string& host, const std::string& library = std::string());
    ~HostFolder();
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;
    const std::filesystem::path& folder() const { return folder_; }
    // The copy's path.
    std::string executable() const;

private:
    std::filesystem::path folder_;
};

// The minimal client's command line: `client` (the program, and whatever
// starts it, first), then `mode`, the host `executable` with kOrigin, and,
// unless `reference` is empty, "--" and `reference` (the reference host and
// its arguments), which the client then times in alternating rounds.
std::vector<std::string> clientCommand(std::vector<std::string> client, const std::vector<std::string>& mode,
                                       const std::string& executable,
                                       const std::vector<std::string>& reference);

// ---- Processes -------------------------------------------------------------

// Runs `measure` with this process, and the processes it starts meanwhile,
// on one processor: a round trip then costs what the programs do, not how
// long a sleeping process on another processor takes to wake, which on a
// shared virtual machine swings by tens of microseconds from one second to
// the next. `alsoPinned` (0: none) is another running process put on the
// same processor for the time.
void onOneProcessor(const std::function<void()>& measure, pid_t alsoPinned = 0);

// Starts `words` (the program first) with standard output on a pipe. The
// caller reads `output` and then calls finishProgram.
struct Program {
    pid_t pid = -1;
    int output = -1;
};
Program startProgram(const std::vector<std::string>& words);
// One line of the program's output, without its line end (LF or CR LF);
// false at its end.
bool readLine(Program& program, std::string* line);
// Waits for the program; fails the benchmark when it did not exit with 0.
void finishProgram(Program& program);

// The numbers on the last line of what `words` prints, the program run to
// its end; fails the benchmark when there are fewer than `count`.
std::vector<double> programNumbers(const std::vector<std::string>& words, std::size_t count);

}  // namespace bench
