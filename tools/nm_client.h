// A native-messaging client that plays the browser's part: it starts a host
// with pipes, sends frames, and reads the host's data envelopes, joining each
// logical message from its envelopes up to the terminator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nmclient {

// A frame: the 4-byte native-order length, then `body`.
std::string frame(const std::string& body);

// `bytes` as standard base64 with padding, as an extension sends a file in
// "updateDLL" and "updateNative".
std::string base64(const std::string& bytes);

// One frame as the host wrote it.
struct Envelope {
    std::int32_t length = 0;
    std::string body;
};

// Undoes the host's envelope: `body` must be {"data":"<escaped>"}; the
// escaped text is decoded as a JSON string value (the host itself escapes
// only backslash and double quote). Returns nothing for a malformed body.
std::optional<std::string> envelopeData(const std::string& body);

// Collects envelopes into logical messages: data envelopes are appended until
// an empty one (the terminator) ends the message.
class MessageJoiner {
public:
    // Adds one envelope; returns the finished message when it was the
    // terminator. A malformed envelope sets error() and is skipped.
    std::optional<std::string> add(const Envelope& envelope);
    // Bytes of a message begun but not yet ended.
    bool pending() const { return begun_; }
    const std::string& error() const { return error_; }
    std::size_t envelopesInMessage() const { return envelopes_; }

private:
    std::string current_;
    bool begun_ = false;
    std::size_t envelopes_ = 0;
    std::string error_;
};

// Splits a byte stream into frames.
class EnvelopeReader {
public:
    void feed(const char* data, std::size_t size) { buffer_.append(data, size); }
    // Room for `size` more bytes at the end, to read into; `commit` then
    // keeps the `used` bytes of it that were filled.
    char* reserve(std::size_t size);
    void commit(std::size_t size, std::size_t used) { buffer_.resize(buffer_.size() - size + used); }
    std::optional<Envelope> next();
    std::size_t buffered() const { return buffer_.size() - consumed_; }
    // Every byte not yet taken as an envelope, which then leaves the reader.
    std::string takeAll();

private:
    std::string buffer_;
    std::size_t consumed_ = 0;
};

// A host process started with pipes on its standard input, output and error.
class HostProcess {
public:
    struct Options {
        std::string executable;
        std::vector<std::string> arguments;    // after the program path
        std::vector<std::string> environment;  // NAME=value, added to the client's
        std::string workingDirectory;          // empty: the client's
        std::string programPath;               // word 0; empty: the executable
        bool inputIsNull = false;              // stdin from the null device
        // Windows: stdin a message-mode named pipe, each write() one message
        // (an empty one too), read by the host in message mode.
        bool inputIsMessagePipe = false;
        std::string inputPath;                 // stdin opened from this file, read and write
                                               // (a terminal's, say); before inputIsNull
    };

    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool start(const Options& options);
    // Writes raw bytes to the host's input, reading its output meanwhile.
    bool write(const std::string& bytes);
    bool send(const std::string& body) { return write(frame(body)); }
    void closeInput();
    // Closes the client's end of the host's output pipe.
    void closeOutput();

    // The next envelope, or nothing when the output ended or `timeoutMs`
    // passed (negative: no limit).
    std::optional<Envelope> readEnvelope(int timeoutMs = 20000);
    // The next whole logical message, or nothing as above.
    std::optional<std::string> readMessage(int timeoutMs = 20000);
    // Every remaining logical message until the output ends.
    std::vector<std::string> readAllMessages(int timeoutMs = 20000);
    // Everything the host writes on standard output from here until its
    // output ends (that of every process that inherited it), as text: for
    // the modes that print lines instead of sending frames.
    std::string readAllOutput(int timeoutMs = 20000);

    // Waits for the host to end; returns its exit code, or -1 when it was
    // ended by a signal or did not end within `timeoutMs` (then it is killed).
    int wait(int timeoutMs = 20000);
    // The signal that ended the host, once it has ended by one; 0 otherwise
    // (always 0 on Windows, which has no signals).
    int terminationSignal() const { return signal_; }
    // True while the host has not ended.
    bool running();
    // Everything the host wrote on standard error so far.
    const std::string& errorText();
    // How many data envelopes carried the last message readMessage returned.
    std::size_t lastMessageEnvelopes() const { return lastEnvelopes_; }
    // Malformed envelopes seen while joining messages.
    const std::string& protocolError() const { return joiner_.error(); }
    long processId() const { return static_cast<long>(pid_); }
    std::size_t bytesReceived() const { return received_; }

private:
    // Moves whatever output is available into the readers, waiting up to
    // `timeoutMs`; false when the output has ended and nothing came.
    bool pump(int timeoutMs);

    std::intptr_t pid_ = 0;
    std::intptr_t input_ = -1, output_ = -1, error_ = -1;
    bool outputEnded_ = false;
    bool exited_ = false;
    int exitCode_ = -1;
    int signal_ = 0;
    std::size_t received_ = 0;
    EnvelopeReader reader_;
    MessageJoiner joiner_;
    std::size_t lastEnvelopes_ = 0;
    std::string errorText_;
};

}  // namespace nmclient
