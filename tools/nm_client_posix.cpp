// Starting and talking to a host process on Linux.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "nm_client.h"

// The client's own environment, walked in start to build the host's.
extern char** environ;

namespace nmclient {
namespace {

// Milliseconds from CLOCK_MONOTONIC, so the deadlines in pump and wait are not moved by changes to
// the wall clock.
long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what is there without blocking; false at end of stream.
bool drain(int fd, std::string* into, std::size_t* counted = nullptr) {
    // Reads 64 KiB chunks from a non-blocking descriptor.
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into->append(chunk, static_cast<std::size_t>(got));
            if (counted) *counted += static_cast<std::size_t>(got);
            // A read shorter than the chunk is taken to mean the pipe is empty for now.
            if (static_cast<std::size_t>(got) < sizeof chunk) return true;
        } else if (got == 0) {
            // A zero-byte read is end of stream: every process holding the write end has closed
            // it.
            return false;
        } else {
            // EAGAIN and EINTR mean no more data yet while the stream is still open; any other
            // error is treated like end of stream.
            return errno == EAGAIN || errno == EINTR;
        }
    }
}

}  // namespace

// Closing the host's input first lets it see end of input. A host still running is then killed and
// reaped with waitpid, so no zombie is left.
HostProcess::~HostProcess() {
    if (input_ >= 0) close(static_cast<int>(input_));
    if (output_ >= 0) close(static_cast<int>(output_));
    if (error_ >= 0) close(static_cast<int>(error_));
    if (pid_ > 0 && !exited_) {
        kill(static_cast<pid_t>(pid_), SIGKILL);
        waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
}

bool HostProcess::start(const Options& options) {
    // With SIGPIPE ignored, writing to a host that closed its input fails with EPIPE instead of
    // ending the client.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the client's ends out of the host. The dup2 actions below give the host its
    // ends as descriptors 0, 1 and 2, which dup2 leaves open across exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // When stdin comes from inputPath or the null device, the host never gets the pipe, and
    // closeInput at the end drops its write end so write() returns false. inputPath wins over
    // inputIsNull.
    const bool inputOpened = !options.inputPath.empty() || options.inputIsNull;
    if (!options.inputPath.empty())
        posix_spawn_file_actions_addopen(&actions, 0, options.inputPath.c_str(), O_RDWR | O_NOCTTY, 0);
    else if (options.inputIsNull)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    std::vector<std::string> words;
    // Word 0 can differ from the executable that is started, as with --program. argv points into
    // `words`, which must stay alive until posix_spawn returns.
    words.push_back(options.programPath.empty() ? options.executable : options.programPath);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    // Each inherited entry whose name equals an added one is dropped, and the added entries are
    // appended. So an added PATH=/x replaces the client's PATH; names compare case-sensitively.
    for (char** at = environ; *at; ++at) {
        const std::string entry = *at;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& added : options.environment)
            if (added.substr(0, added.find('=')) == name) replaced = true;
        if (!replaced) variables.push_back(entry);
    }
    variables.insert(variables.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    const int failed = posix_spawn(&child, options.executable.c_str(), &actions, nullptr,
                                   argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the host's ends whether or not the spawn succeeded. End of stream on
    // out[0] and err[0] then comes once the host and its children have closed theirs.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (failed) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return false;
    }
    // pid_ stays 0 when the spawn fails, so running() and the destructor touch no process.
    pid_ = child;
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    // Non-blocking both ways: a large write must not block while the host
    // waits for its own output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    if (inputOpened) closeInput();
    return true;
}

// Polls the input for room while also draining output and error, so a host blocked on a full
// output pipe can go on reading and neither side stalls. poll waits without limit.
bool HostProcess::write(const std::string& bytes) {
    if (input_ < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd entries[3] = {{static_cast<int>(input_), POLLOUT, 0},
                             {static_cast<int>(output_), POLLIN, 0},
                             {static_cast<int>(error_), POLLIN, 0}};
        // Closed descriptors are left out by shortening the array; with output_ closed, only the
        // input is polled.
        const nfds_t count = output_ >= 0 ? (error_ >= 0 ? 3 : 2) : 1;
        if (poll(entries, count, -1) < 0 && errno != EINTR) return false;
        if (count > 1 && entries[1].revents) {
            std::string got;
            if (!drain(static_cast<int>(output_), &got, &received_)) outputEnded_ = true;
            // Bytes read here go into the reader at once, so a later readEnvelope finds them
            // without pumping.
            reader_.feed(got.data(), got.size());
            if (outputEnded_) {
                close(static_cast<int>(output_));
                output_ = -1;
            }
        }
        if (count > 2 && entries[2].revents && !drain(static_cast<int>(error_), &errorText_)) {
            close(static_cast<int>(error_));
            error_ = -1;
        }
        // POLLERR or POLLHUP on the input means the host's read end is gone, so the remaining
        // bytes cannot be sent.
        if (entries[0].revents & (POLLERR | POLLHUP)) return false;
        if (entries[0].revents & POLLOUT) {
            const ssize_t step =
                ::write(static_cast<int>(input_), bytes.data() + sent, bytes.size() - sent);
            // EAGAIN means the pipe filled between poll and write, and the loop polls again. A
            // partial write just advances `sent`.
            if (step < 0 && errno != EINTR && errno != EAGAIN) return false;
            if (step > 0) sent += static_cast<std::size_t>(step);
        }
    }
    return true;
}

void HostProcess::closeInput() {
    if (input_ >= 0) close(static_cast<int>(input_));
    input_ = -1;
}

void HostProcess::closeOutput() {
    if (output_ >= 0) close(static_cast<int>(output_));
    output_ = -1;
    // Marks the output as ended too, so pump returns false from then on.
    outputEnded_ = true;
}

bool HostProcess::pump(int timeoutMs) {
    if (output_ < 0) return false;
    // A negative timeoutMs gives a deadline of -1, which becomes a poll wait of -1, meaning no
    // limit. Once a real deadline has passed, the wait is clamped to 0 so poll still checks once.
    const long long deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        pollfd entries[2] = {{static_cast<int>(output_), POLLIN, 0},
                             {static_cast<int>(error_), POLLIN, 0}};
        int wait = deadline < 0 ? -1 : static_cast<int>(deadline - nowMs());
        if (deadline >= 0 && wait < 0) wait = 0;
        const int ready = poll(entries, error_ >= 0 ? 2 : 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        // Zero ready descriptors means the time ran out; a poll error other than EINTR also ends
        // the wait.
        if (ready <= 0) return false;
        if (error_ >= 0 && entries[1].revents && !drain(static_cast<int>(error_), &errorText_)) {
            close(static_cast<int>(error_));
            error_ = -1;
        }
        // If only standard error was ready, the loop polls again with the remaining time rather
        // than returning.
        if (entries[0].revents) {
            // Straight into the reader's buffer: large messages are copied once.
            std::size_t total = 0;
            bool open = true;
            for (;;) {
                constexpr std::size_t kChunk = 1 << 20;
                // Each read gets 1 MiB of room at the end of the reader's buffer. commit trims it
                // to the bytes read, or to none on end or error, so no unread room stays buffered.
                char* room = reader_.reserve(kChunk);
                const ssize_t got = read(static_cast<int>(output_), room, kChunk);
                reader_.commit(kChunk, got > 0 ? static_cast<std::size_t>(got) : 0);
                if (got > 0) {
                    total += static_cast<std::size_t>(got);
                    received_ += static_cast<std::size_t>(got);
                    // A read shorter than the chunk means the pipe is empty for now.
                    if (static_cast<std::size_t>(got) < kChunk) break;
                } else {
                    // Anything other than EAGAIN or EINTR, including a zero-byte read, ends the
                    // output.
                    open = got < 0 && (errno == EAGAIN || errno == EINTR);
                    break;
                }
            }
            if (!open) {
                close(static_cast<int>(output_));
                output_ = -1;
                outputEnded_ = true;
            }
            // True whenever bytes arrived, even if the output also ended in this call; the next
            // call then returns false at once because output_ is -1.
            return total > 0;
        }
    }
}

bool HostProcess::running() {
    if (exited_ || pid_ <= 0) return false;
    int status = 0;
    // Checks without blocking. Once waitpid reports the host, its status is cached in exitCode_
    // and signal_ and not queried again. A host ended by a signal gets exit code -1, and signal_
    // holds the signal number.
    if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
        exited_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return false;
    }
    return true;
}

int HostProcess::wait(int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    while (running()) {
        if (nowMs() > deadline) {
            // When the deadline passes, the host is killed and reaped. The status of that waitpid
            // is discarded, so exitCode_ is -1.
            kill(static_cast<pid_t>(pid_), SIGKILL);
            waitpid(static_cast<pid_t>(pid_), nullptr, 0);
            exited_ = true;
            exitCode_ = -1;
            break;
        }
        // Keep the pipes moving, so a host blocked on a full pipe can end.
        if (error_ >= 0 && !drain(static_cast<int>(error_), &errorText_)) {
            close(static_cast<int>(error_));
            error_ = -1;
        }
        if (output_ >= 0) {
            std::string got;
            if (!drain(static_cast<int>(output_), &got, &received_)) {
                close(static_cast<int>(output_));
                output_ = -1;
                outputEnded_ = true;
            }
            // Output read while waiting still reaches the reader, so it can be read as envelopes
            // after wait returns.
            reader_.feed(got.data(), got.size());
        }
        // Checks again every millisecond.
        usleep(1000);
    }
    // One last drain picks up standard error written just before the host ended.
    errorText();
    return exitCode_;
}

const std::string& HostProcess::errorText() {
    // Drains on each call, so the text grows as the host writes; the descriptor is closed once its
    // end of stream is seen.
    if (error_ >= 0 && !drain(static_cast<int>(error_), &errorText_)) {
        close(static_cast<int>(error_));
        error_ = -1;
    }
    return errorText_;
}

}  // namespace nmclient
