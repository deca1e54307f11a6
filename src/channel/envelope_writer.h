// Writing one logical message to the extension as data envelopes
// {"data":"<escaped piece>"} followed by the terminator {"data":""}, from
// pieces of the message handed in order: the message never has to be in
// memory whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane {

// The most bytes of a logical message that one data envelope carries.
constexpr std::size_t kEnvelopePieceSize = 921600;

// The largest frame body the browsers accept from a host (1 MiB); a longer
// one disconnects the extension's port.
constexpr std::size_t kMaxEnvelopeBody = 1048576;

// A piece ends at most kEnvelopePieceSize bytes after its start, earlier when
// its escaped envelope would exceed kMaxEnvelopeBody, and never inside a
// UTF-8 character: the cut moves back over up to three continuation bytes.
// Backslashes and double quotes are escaped, and control characters are
// written as \u00XX (the browsers refuse them raw inside a string and read
// the escape back as the same character); nothing else is changed. Each envelope
// leaves in one write, the last data envelope together with the terminator.
// Once a write has failed, nothing more is written by the process.
//
// One writer at a time: they share the process's one envelope buffer.
class EnvelopeWriter {
public:
    EnvelopeWriter();
    EnvelopeWriter(const EnvelopeWriter&) = delete;
    EnvelopeWriter& operator=(const EnvelopeWriter&) = delete;

    // The next `length` bytes of the message.
    void append(const char* text, std::size_t length);
    // Where the next bytes of the message may be written straight into the
    // current envelope, already escaped for it, so that a writer that makes
    // them saves a pass: null when the piece has no room left, else the
    // place, with how many more message bytes fit into the piece before any
    // cut (`*messageRoom`) and how many escaped bytes they may take there
    // (`*escapedRoom`). Bytes that do not fit go through append.
    char* directRoom(std::size_t* messageRoom, std::size_t* escapedRoom);
    // Takes `escapedSize` bytes written at directRoom's place, which carry
    // `messageSize` bytes of the message, the last of which are the
    // `tailSize` (up to 3) bytes at `tail`.
    void commitDirect(std::size_t escapedSize, std::size_t messageSize, const char* tail,
                      std::size_t tailSize);
    // Sends what is left of the message and the terminator.
    void finish();

private:
    void escape(const char* text, std::size_t length, std::size_t* consumed);
    void cutBefore(char next);
    void flush(bool withTerminator);
    void remember(const char* bytes, std::size_t count);

    char* data_;               // the current envelope's escaped piece
    std::size_t escaped_ = 0;  // bytes of it
    std::size_t source_ = 0;   // message bytes it holds
    bool full_ = false;        // no more fit: the next byte decides the cut
    char last_[3] = {};        // the piece's last message bytes, oldest first
    std::size_t lastCount_ = 0;
};

// Tests only: forget that a write has failed.
void resetOutputState();

}  // namespace quorvane
