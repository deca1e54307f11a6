/*
 * Keeps the table of figures in memory until report prints it and optionally writes it as JSON,
 * and provides the helpers the measures use: temporary host folders, single-processor pinning, and
 * programs whose last printed line supplies the numbers. addRatio derives a target text and a met
 * flag, then passes them to addFigure. Child programs go through startProgram, are read with
 * readLine, and end with finishProgram, which programNumbers combines into one call.
 */
#include "bench_figures.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace bench {
namespace {

// One row of the table; ratio is host / floor, or 0 when there is no floor.
struct Figure {
    std::string name;
    std::string unit;
    double host = 0;
    double floor = 0;  // 0: none
    double ratio = 0;
    std::string target;
    bool met = false;
};

// Filled in call order, so the report lists figures in the order they were measured.
std::vector<Figure> figures;

std::string number(double value) {
    char text[32];
    // Precision falls as the value grows: 1234.6 prints "1235", 3.14159 prints "3.14", 0.012345
    // prints "0.0123".
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 1 ? "%.2f" : "%.4f", value);
    return text;
}

}  // namespace

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(2);
}

void addFigure(std::string name, std::string unit, double host, double floor, std::string target,
               bool met) {
    Figure figure;
    figure.name = std::move(name);
    figure.unit = std::move(unit);
    figure.host = host;
    figure.floor = floor;
    // Without a floor the ratio stays 0, and report prints "-" for both floor and ratio.
    figure.ratio = floor > 0 ? host / floor : 0;
    figure.target = std::move(target);
    figure.met = met;
    figures.push_back(figure);
}

void addRatio(std::string name, std::string unit, double host, double floor, double limit,
              bool atMost) {
    const double ratio = host / floor;
    char target[32];
    // %.2g drops trailing zeros: limit 1.5 with atMost gives "<= 1.5x", 0.75 gives ">= 0.75x", and
    // 1.0 gives "<= 1x".
    std::snprintf(target, sizeof target, "%s %.2gx", atMost ? "<=" : ">=", limit);
    addFigure(std::move(name), std::move(unit), host, floor, target,
              atMost ? ratio <= limit : ratio >= limit);
}

int report(const std::string& json) {
    bool allMet = true;
    std::printf("%-46s %15s %15s %8s %18s  %s\n", "figure", "host", "floor", "ratio", "target",
                "result");
    for (const Figure& f : figures) {
        allMet = allMet && f.met;
        std::printf("%-46s %15s %15s %8s %18s  %s\n", f.name.c_str(),
                    (number(f.host) + " " + f.unit).c_str(),
                    f.floor > 0 ? (number(f.floor) + " " + f.unit).c_str() : "-",
                    f.floor > 0 ? number(f.ratio).c_str() : "-", f.target.c_str(),
                    f.met ? "met" : "MISSED");
    }
    // The JSON keeps raw doubles, not the rounded text, and writes floor and ratio as 0 where the
    // table shows "-".
    if (!json.empty()) {
        std::ofstream out(json);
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

double best(const std::vector<double>& values, bool highest) {
    return highest ? *std::max_element(values.begin(), values.end())
                   : *std::min_element(values.begin(), values.end());
}

HostFolder::HostFolder(const std::string& host, const std::string& library) {
    // mkdtemp replaces the XXXXXX in place, so the buffer must be writable and holds the created
    // folder's name afterwards.
    char pattern[] = "/tmp/quorvane-bench-XXXXXX";
    if (!mkdtemp(pattern)) fail("cannot make a temporary folder");
    folder_ = pattern;
    // The copy always gets this fixed name, whatever the source file is called, and executable()
    // relies on that name.
    std::filesystem::copy_file(host, folder_ / "quorvane-chrome-plugin.exe");
    if (!library.empty()) std::filesystem::copy_file(library, folder_ / "OLMEX.dll");
}

// Removal errors are ignored, so a folder that cannot be deleted never ends the run.
HostFolder::~HostFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string HostFolder::executable() const { return (folder_ / "quorvane-chrome-plugin.exe").string(); }

std::vector<std::string> clientCommand(std::vector<std::string> client, const std::vector<std::string>& mode,
                                       const std::string& executable,
                                       const std::vector<std::string>& reference) {
    client.insert(client.end(), mode.begin(), mode.end());
    client.insert(client.end(), {executable, kOrigin});
    if (!reference.empty()) {
        client.push_back("--");
        client.insert(client.end(), reference.begin(), reference.end());
    }
    return client;
}

void onOneProcessor(const std::function<void()>& measure, pid_t alsoPinned) {
    cpu_set_t saved, one, otherSaved;
    sched_getaffinity(0, sizeof saved, &saved);
    CPU_ZERO(&one);
    // Picks the lowest-numbered processor the process may already use. Processes started during
    // measure inherit this one-processor set.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    // Only when the other process's own set was read successfully is it moved, so only then is it
    // restored.
    const bool other = alsoPinned > 0 && sched_getaffinity(alsoPinned, sizeof otherSaved, &otherSaved) == 0 &&
                       sched_setaffinity(alsoPinned, sizeof one, &one) == 0;
    measure();
    if (other) sched_setaffinity(alsoPinned, sizeof otherSaved, &otherSaved);
    sched_setaffinity(0, sizeof saved, &saved);
}

Program startProgram(const std::vector<std::string>& words) {
    int out[2];
    // Close-on-exec keeps the read end out of the child; the dup2 onto standard output gives the
    // child a copy without that flag.
    if (pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    // argv needs mutable char pointers, so the words are copied and the copies must live until
    // posix_spawnp returns.
    std::vector<std::string> copies = words;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    Program program;
    if (posix_spawnp(&program.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + words[0]);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or reads would never see end of file after the child
    // exits.
    close(out[1]);
    program.output = out[0];
    return program;
}

bool readLine(Program& program, std::string* line) {
    line->clear();
    char c;
    while (read(program.output, &c, 1) == 1) {
        if (c == '\n') return true;
        if (c != '\r') *line += c;  // Windows programs end lines in CR LF
    }
    // A last line without a line end still counts; at end of file with nothing read, the result is
    // false.
    return !line->empty();
}

void finishProgram(Program& program) {
    // Drains what is left so the child is never blocked on a full pipe while it is waited for.
    std::string rest;
    while (readLine(program, &rest)) {
    }
    close(program.output);
    int status = 0;
    waitpid(program.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a measuring program failed");
}

std::vector<double> programNumbers(const std::vector<std::string>& words, std::size_t count) {
    Program program = startProgram(words);
    std::string line, last;
    while (readLine(program, &line)) last = line;
    finishProgram(program);
    std::istringstream in(last);
    std::vector<double> numbers;
    for (double value; in >> value;) numbers.push_back(value);
    // Only the last line is parsed, up to its first non-number: "12.5 30.1 8.2 15" with count 4
    // yields four values.
    if (numbers.size() < count) fail(words[0] + " printed too few numbers: " + last);
    return numbers;
}

}  // namespace bench
