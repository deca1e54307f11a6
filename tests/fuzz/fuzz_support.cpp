#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "channel/framing.h"
#include "diag/log.h"
#include "library/quorvane_library.h"
#include "nm_client.h"
#include "platform/platform.h"

using namespace quorvane;

namespace fuzzing {
namespace {

const std::uint8_t* inputData = nullptr;
std::size_t inputSize = 0;
std::size_t inputOffset = 0;
std::string output;
std::string folder;
std::string executable;

std::size_t readInput(void* buffer, std::size_t size) {
    const std::size_t n = std::min(size, inputSize - inputOffset);
    if (n) std::memcpy(buffer, inputData + inputOffset, n);
    inputOffset += n;
    return n;
}

bool peekInput(std::uint32_t* available) {
    if (inputOffset >= inputSize) return false;
    *available = static_cast<std::uint32_t>(inputSize - inputOffset);
    return true;
}

bool captureOutput(const void* data, std::size_t size) {
    output.append(static_cast<const char*>(data), size);
    return true;
}
bool discardLog(const char*, const char*, std::size_t, std::uint64_t* length) {
    if (length) *length = 0;
    return true;
}
int noBox(const char*, const char*, unsigned) { return 1; }
std::string fakeExecutable() { return executable; }
void nothing() {}

// ---- The in-process library ------------------------------------------------

QuorvaneHostCallback callback = nullptr;
int loads = 0;
int activeCalls = 0;
bool pumpOnRelease = false;
char module;

void appendUnits(std::u16string& text, const char* from, const char* to) {
    for (; to - from >= 2; from += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(from[0]) |
                                                static_cast<unsigned char>(from[1]) << 8);
        if (unit) text += unit;
    }
}

void messageEntry(const QuorvaneChar16*, intptr_t, const LibraryFrame* frame, intptr_t) {
    if (loads <= 0 || !callback) __builtin_trap();
    ++activeCalls;
    const char* const end = frame->text + frame->length;
    for (const char* at = frame->text; at < end; ++at) {
        if (*at == 'P') {
            callback(QUORVANE_PUMP_TOPIC, nullptr);
        } else if (*at == 'Q') {
            pumpOnRelease = true;
        } else if (*at == 'R') {
            const char* stop = std::find(at + 1, end, '|');
            std::u16string text;
            appendUnits(text, at + 1, stop);
            callback("relay", text.c_str());
            at = stop;
        }
    }
    --activeCalls;
}

void initEntry(int32_t, CallbackHolder* holder) {
    callback = holder->callback;
    pumpOnRelease = false;
}

void releaseEntry() {
    if (activeCalls > 0) __builtin_trap();
    // The library's code is on the stack here as well: whatever the pump
    // reads runs within the release.
    if (pumpOnRelease) callback(QUORVANE_PUMP_TOPIC, nullptr);
    callback = nullptr;
}

int initLibrary(NativeLibraryTable* table, int32_t) {
    table->initEntry = initEntry;
    table->messageEntry = messageEntry;
    table->releaseEntry = releaseEntry;
    return 1;
}

platform::ModuleHandle loadFake(const char*) {
    ++loads;
    return &module;
}

void* findFake(platform::ModuleHandle, const char* name) {
    if (std::strcmp(name, QUORVANE_INIT_LIBRARY_EXPORT) != 0) return nullptr;
    const QuorvaneInitLibrary entry = initLibrary;
    void* address = nullptr;
    std::memcpy(&address, &entry, sizeof address);
    return address;
}

void freeFake(platform::ModuleHandle) {
    // Unloading a library beneath its own code would crash a real one.
    if (activeCalls > 0 || loads <= 0) __builtin_trap();
    --loads;
}

int lowerHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes \\, \" and \u00XX (a control character, lower-case digits); any
// other escape, and a control character written raw, is malformed.
bool unescapeUntilQuote(const std::string& message, std::size_t& at, std::string* out) {
    while (at < message.size()) {
        char c = message[at++];
        if (c == '"') return true;
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c == '\\' && message.compare(at, 3, "u00") == 0 && at + 5 <= message.size()) {
            const int high = lowerHexDigit(message[at + 3]), low = lowerHexDigit(message[at + 4]);
            if (high < 0 || high > 1 || low < 0) return false;
            out->push_back(static_cast<char>(high * 16 + low));
            at += 5;
            continue;
        }
        if (c == '\\') {
            if (at >= message.size() || (message[at] != '\\' && message[at] != '"')) return false;
            c = message[at++];
        }
        out->push_back(c);
    }
    return false;
}

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    const int extra = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(kLead[extra] | (code >> (6 * extra)));
    for (int shift = 6 * (extra - 1); shift >= 0; shift -= 6)
        out += static_cast<char>(0x80 | ((code >> shift) & 0x3F));
}

}  // namespace

const std::string& quietPlatform() {
    if (folder.empty()) {
        char pattern[] = "/tmp/quorvane-fuzz-XXXXXX";
        folder = mkdtemp(pattern);
        executable = folder + "/quorvane-chrome-plugin.exe";
        platform::sys.moduleFileName = fakeExecutable;
        platform::sys.readInput = readInput;
        platform::sys.peekInput = peekInput;
        platform::sys.writeOutput = captureOutput;
        platform::sys.appendText = discardLog;
        platform::sys.messageBox = noBox;
        platform::sys.idleTurn = nothing;
        forgetLogFilePath();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    output.clear();
    return folder;
}

void setInput(const std::uint8_t* data, std::size_t size) {
    inputData = data;
    inputSize = size;
    inputOffset = 0;
    resetStreamStates();
}

std::vector<std::uint8_t> boundedStream(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> stream(data, data + size);
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        std::int32_t length;
        std::memcpy(&length, &stream[at], 4);
        at += 4;
        if (length <= 0) continue;
        const std::size_t rest = stream.size() - at;
        if (static_cast<std::size_t>(length) > rest) {
            length = static_cast<std::int32_t>(rest + 1);
            std::memcpy(&stream[at - 4], &length, 4);
        }
        at += static_cast<std::size_t>(length);
    }
    return stream;
}

std::vector<std::string> sentMessages(bool wholeCharacters) {
    nmclient::EnvelopeReader reader;
    reader.feed(output.data(), output.size());
    nmclient::MessageJoiner joiner;
    std::vector<std::string> messages;
    while (std::optional<nmclient::Envelope> envelope = reader.next()) {
        if (envelope->length < 0 || std::size_t(envelope->length) > kMaxEnvelopeBody) __builtin_trap();
        const std::optional<std::string> data = nmclient::envelopeData(envelope->body);
        if (!data || (wholeCharacters && !isValidUtf8(*data))) __builtin_trap();
        if (std::optional<std::string> message = joiner.add(*envelope))
            messages.push_back(std::move(*message));
    }
    if (reader.buffered() != 0 || joiner.pending()) __builtin_trap();
    output.clear();
    return messages;
}

void fakeLibrary() {
    platform::sys.loadLibrary = loadFake;
    platform::sys.findSymbol = findFake;
    platform::sys.freeLibrary = freeFake;
}

int fakeLibraryLoads() { return loads; }

bool splitTopicMessage(const std::string& message, std::string* topic, std::string* data) {
    static const std::string kHead = "{\"topic\":\"";
    static const std::string kMiddle = ", \"data\":\"";
    topic->clear();
    data->clear();
    if (message.compare(0, kHead.size(), kHead) != 0) return false;
    std::size_t at = kHead.size();
    if (!unescapeUntilQuote(message, at, topic) || message.compare(at, kMiddle.size(), kMiddle) != 0)
        return false;
    at += kMiddle.size();
    return unescapeUntilQuote(message, at, data) && message.compare(at, std::string::npos, "}") == 0;
}

bool isValidUtf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        std::uint32_t code, least;
        if (lead < 0x80) length = 1, code = lead, least = 0;
        else if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1F, least = 0x80;
        else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0F, least = 0x800;
        else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07, least = 0x10000;
        else return false;
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
        i += length;
    }
    return true;
}

std::string referenceUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        const bool high = code >= 0xD800 && code < 0xDC00;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00u);
        else if (code >= 0xD800 && code < 0xE000)
            code = 0xFFFD;
        appendUtf8(out, code);
    }
    return out;
}

std::optional<std::string> referenceBase64(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t body = text.find_first_not_of(kAlphabet);
    if (body == std::string::npos) body = text.size();
    const std::string padding = text.substr(body);
    if (padding != "" && padding != "=" && padding != "==") return std::nullopt;
    if (padding.empty() ? text.size() % 4 == 1 : text.size() % 4 != 0) return std::nullopt;
    std::string decoded;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < body; ++i) {
        bits = bits << 6 | static_cast<std::uint32_t>(kAlphabet.find(text[i]));
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return decoded;
}

std::optional<std::string> referencePayload(const std::string& frame) {
    const std::string text = frame.c_str();  // up to the first NUL
    const std::size_t key = text.find("\"data\":\"");
    if (key == std::string::npos || key + 8 >= frame.size()) return std::nullopt;
    const std::size_t closing = text.rfind('"');
    if (closing < key + 8 + 4) return std::nullopt;
    return referenceBase64(text.substr(key + 8, closing - key - 8));
}

std::optional<std::string> referenceSignature(const std::string& frame) {
    const std::string text = frame.c_str();
    const std::size_t data = text.find("\"data\":\"");
    if (data == std::string::npos) return std::nullopt;
    const std::string head = text.substr(0, data);
    const std::size_t key = head.find("\"signature\":\"");
    if (key == std::string::npos) return std::nullopt;
    const std::size_t closing = head.find('"', key + 13);
    if (closing == std::string::npos) return std::nullopt;
    const std::optional<std::string> signature = referenceBase64(head.substr(key + 13, closing - key - 13));
    if (!signature || signature->size() != 64) return std::nullopt;
    return signature;
}

std::optional<std::string> fileContent(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace fuzzing
