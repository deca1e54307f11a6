// The parts of the client that do not depend on the operating system.
#include "nm_client.h"

#include <cstring>

namespace nmclient {
namespace {

// Encodes one code point as UTF-8 in one to four bytes, chosen by its range. For example, 0xE9
// takes the second branch and becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Parses exactly four hex digits, in either case, starting at `at`, and shifts each into *value;
// "00e9" gives 0xE9. It returns false when fewer than four characters remain or a character is not
// a hex digit, and *value is then left partly filled.
bool hex4(const std::string& text, std::size_t at, std::uint32_t* value) {
    if (at + 4 > text.size()) return false;
    *value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        *value <<= 4;
        if (c >= '0' && c <= '9') *value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') *value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') *value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
    }
    return true;
}

}  // namespace

// The length is copied with memcpy in the machine's own byte order, the same way
// EnvelopeReader::next reads it back.
std::string frame(const std::string& body) {
    const std::int32_t length = static_cast<std::int32_t>(body.size());
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &length, 4);
    return bytes + body;
}

std::string base64(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of up to three input bytes gives four output characters, so (n+2)/3*4 is the
    // exact output size; two input bytes give 4.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        // For a final group of two bytes "ab", v is 0x616200: the first three characters come from
        // v, and the fourth is '=' because i + 2 is past the end.
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

std::optional<std::string> envelopeData(const std::string& body) {
    static const char kHead[] = "{\"data\":\"";
    static const std::size_t kHeadLength = sizeof kHead - 1;
    // The body must start with the head and end with "}, so {"data":""} is the shortest accepted
    // body. It decodes to empty data, which MessageJoiner takes as the terminator.
    if (body.size() < kHeadLength + 2 || body.compare(0, kHeadLength, kHead) != 0 ||
        body.compare(body.size() - 2, 2, "\"}") != 0)
        return std::nullopt;
    const std::size_t end = body.size() - 2;
    std::string data;
    data.reserve(end - kHeadLength);
    for (std::size_t i = kHeadLength; i < end; ++i) {
        const char c = body[i];
        if (c == '"') return std::nullopt;  // an unescaped quote ends the value early
        if (c != '\\') {
            data += c;
            continue;
        }
        // A backslash that is the last character before the closing quote has nothing to escape,
        // so the body is rejected.
        if (++i >= end) return std::nullopt;
        switch (body[i]) {
            case '\\': data += '\\'; break;
            case '"': data += '"'; break;
            case '/': data += '/'; break;
            case 'b': data += '\b'; break;
            case 'f': data += '\f'; break;
            case 'n': data += '\n'; break;
            case 'r': data += '\r'; break;
            case 't': data += '\t'; break;
            case 'u': {
                std::uint32_t code;
                if (!hex4(body, i + 1, &code)) return std::nullopt;
                // This moves i onto the last hex digit, so i + 1 is where a following escape would
                // start.
                i += 4;
                std::uint32_t low;
                if (code >= 0xD800 && code < 0xDC00 && i + 6 < end && body[i + 1] == '\\' &&
                    body[i + 2] == 'u' && hex4(body, i + 3, &low) && low >= 0xDC00 && low < 0xE000) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                appendUtf8(data, code);
                break;
            }
            // Any other escape letter makes the whole body malformed.
            default: return std::nullopt;
        }
    }
    return data;
}

std::optional<std::string> MessageJoiner::add(const Envelope& envelope) {
    std::optional<std::string> data = envelopeData(envelope.body);
    if (!data) {
        // A malformed envelope leaves current_, begun_ and the count unchanged, so the message
        // being joined continues with the next envelope. error_ keeps only the latest such body,
        // cut to its first 80 bytes.
        error_ = "malformed envelope: " + envelope.body.substr(0, 80);
        return std::nullopt;
    }
    if (!data->empty()) {
        current_ += *data;
        begun_ = true;
        // envelopes_ counts data envelopes over the joiner's whole life and is never reset;
        // readMessage subtracts the count it saw earlier to get one message's share.
        ++envelopes_;
        return std::nullopt;
    }
    // An empty envelope ends the message even when no data came before it, giving an empty
    // message. The swap leaves current_ empty for the next message.
    std::string message;
    message.swap(current_);
    begun_ = false;
    return message;
}

// The returned pointer is valid only until buffer_ changes size again. The caller reads into it,
// then calls commit with the same `size` so the unused room is cut off again.
char* EnvelopeReader::reserve(std::size_t size) {
    const std::size_t old = buffer_.size();
    buffer_.resize(old + size);
    return &buffer_[old];
}

std::string EnvelopeReader::takeAll() {
    // Only the tail not yet taken by next() is returned, and the reader is left empty.
    std::string rest = buffer_.substr(consumed_);
    buffer_.clear();
    consumed_ = 0;
    return rest;
}

std::optional<Envelope> EnvelopeReader::next() {
    // A frame is returned only once its prefix and whole body are buffered; otherwise nothing is
    // consumed and more bytes must be fed.
    if (buffered() < 4) return std::nullopt;
    std::int32_t length;
    std::memcpy(&length, buffer_.data() + consumed_, 4);
    // A negative length is taken as an empty body, but the Envelope keeps the raw value, which
    // --raw prints.
    const std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
    if (buffered() < 4 + size) return std::nullopt;
    Envelope envelope{length, buffer_.substr(consumed_ + 4, size)};
    consumed_ += 4 + size;
    // Consumed bytes are erased only when they exceed 1 MiB and more than half the buffer, so the
    // copy runs rarely. With 3 MiB buffered and 2 MiB consumed the front is dropped; with 1.5 MiB
    // consumed of 3.5 MiB it is kept.
    if (consumed_ > (1u << 20) && consumed_ * 2 > buffer_.size()) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    return envelope;
}

std::optional<Envelope> HostProcess::readEnvelope(int timeoutMs) {
    for (;;) {
        // Buffered envelopes are returned first. pump is called only when no whole frame is
        // buffered, and a false from it ends the read, either because the output ended or because
        // the wait ran out.
        if (std::optional<Envelope> envelope = reader_.next()) return envelope;
        if (!pump(timeoutMs)) return std::nullopt;
    }
}

std::optional<std::string> HostProcess::readMessage(int timeoutMs) {
    std::size_t before = joiner_.envelopesInMessage();
    for (;;) {
        std::optional<Envelope> envelope = readEnvelope(timeoutMs);
        if (!envelope) return std::nullopt;
        if (std::optional<std::string> message = joiner_.add(*envelope)) {
            // For example, if `before` was 5 and three data envelopes then the terminator arrive,
            // envelopesInMessage() is 8 and lastEnvelopes_ becomes 3.
            lastEnvelopes_ = joiner_.envelopesInMessage() - before;
            return message;
        }
    }
}

std::string HostProcess::readAllOutput(int timeoutMs) {
    // pump returns false both when the output ends and when timeoutMs passes with nothing new, so
    // this stops at whichever comes first.
    while (pump(timeoutMs)) {
    }
    return reader_.takeAll();
}

std::vector<std::string> HostProcess::readAllMessages(int timeoutMs) {
    std::vector<std::string> messages;
    // Stops at the first readMessage that returns nothing; a message left unfinished stays in the
    // joiner.
    while (std::optional<std::string> message = readMessage(timeoutMs))
        messages.push_back(std::move(*message));
    return messages;
}

}  // namespace nmclient
