/*
 * Parses JSON text into a JsonValue tree by recursive descent: readJson resets the value and hands
 * the text to a Reader, whose single cursor at_ moves forward through objects, arrays, strings,
 * numbers and the three words. The first problem stops the parse, and fail records its reason and
 * line in the caller's JsonError. Numbers keep their source text, strings come out as UTF-8 with
 * every escape resolved, and object members stay in source order with duplicates kept.
 */
#include "common/json_reader.h"

#include <cstdint>

namespace quorvane {

namespace {

// Each object or array adds one to the depth, starting at 1 for the outermost, so 64 nested
// containers are accepted and a 65th fails; this bounds the recursion.
constexpr int kDeepest = 64;

class Reader {
public:
    Reader(const std::string& text, JsonError* error) : text_(text), error_(error) {}

    bool document(JsonValue* value) {
        skipSpace();
        if (!valueAt(value, 0)) return false;
        skipSpace();
        // Only whitespace may follow the value: "{} x" fails with "text after the value".
        return at_ == text_.size() || fail("text after the value");
    }

private:
    bool fail(const char* reason) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < at_ && i < text_.size(); ++i)
            if (text_[i] == '\n') ++line;
        error_->line = line;
        error_->reason = reason;
        return false;
    }

    bool more() const { return at_ < text_.size(); }
    // At the end it gives '\0', which matches none of the characters the parser looks for, so
    // reads never go past the text.
    char peek() const { return more() ? text_[at_] : '\0'; }

    void skipSpace() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    }

    // Only the first letter chose the word, so "tru" or "nul" fails here; at the end peek's '\0'
    // mismatches.
    bool word(const char* expected) {
        for (const char* c = expected; *c; ++c, ++at_)
            if (peek() != *c) return fail("an unknown word");
        return true;
    }

    // Only containers raise the depth; scalars are parsed at their container's depth.
    bool valueAt(JsonValue* value, int depth) {
        if (!more()) return fail("the text ends where a value should be");
        switch (peek()) {
            case '{': return object(value, depth + 1);
            case '[': return array(value, depth + 1);
            case '"': value->kind = JsonValue::Kind::String; return string(&value->text);
            case 't': value->kind = JsonValue::Kind::Boolean; value->boolean = true; return word("true");
            case 'f': value->kind = JsonValue::Kind::Boolean; return word("false");
            case 'n': value->kind = JsonValue::Kind::Null; return word("null");
            default: return number(value);
        }
    }

    // On entry at_ is on the '{'.
    bool object(JsonValue* value, int depth) {
        if (depth > kDeepest) return fail("objects and arrays nest too deep");
        value->kind = JsonValue::Kind::Object;
        ++at_;
        skipSpace();
        // An empty object such as "{ }" is accepted here, before the loop that demands a member
        // name.
        if (peek() == '}') return ++at_, true;
        for (;;) {
            skipSpace();
            // After a comma the next member must start with a quote, so {"a":1,} fails here.
            if (peek() != '"') return fail("a member name is not a string (a trailing comma?)");
            std::string name;
            if (!string(&name)) return false;
            skipSpace();
            if (peek() != ':') return fail("a colon is missing after a member name");
            ++at_;
            skipSpace();
            // The member is appended before its value is parsed, so the recursion fills it in
            // place; a repeated name adds a second entry.
            value->members.emplace_back(std::move(name), JsonValue());
            if (!valueAt(&value->members.back().second, depth)) return false;
            skipSpace();
            if (peek() == '}') return ++at_, true;
            if (peek() != ',') return fail("a comma or a closing brace is missing");
            ++at_;
        }
    }

    bool array(JsonValue* value, int depth) {
        if (depth > kDeepest) return fail("objects and arrays nest too deep");
        value->kind = JsonValue::Kind::Array;
        ++at_;
        skipSpace();
        if (peek() == ']') return ++at_, true;
        for (;;) {
            skipSpace();
            // Rejects a trailing comma, as in [1,].
            if (peek() == ']') return fail("a comma before the closing bracket");
            value->items.emplace_back();
            if (!valueAt(&value->items.back(), depth)) return false;
            skipSpace();
            if (peek() == ']') return ++at_, true;
            if (peek() != ',') return fail("a comma or a closing bracket is missing");
            ++at_;
        }
    }

    bool digits() {
        const std::size_t start = at_;
        while (peek() >= '0' && peek() <= '9') ++at_;
        return at_ > start;
    }

    // Checks the JSON number grammar without converting: an optional minus, then either a lone 0
    // or digits, then an optional fraction and exponent. "012" reads only "0", and the "12" left
    // over fails later as a missing comma or text after the value. Any character no other case
    // claims also ends up here, as "an unexpected character".
    bool number(JsonValue* value) {
        const std::size_t start = at_;
        if (peek() == '-') ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return fail("an unexpected character");
        }
        if (peek() == '.') {
            ++at_;
            if (!digits()) return fail("a number without digits after its point");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!digits()) return fail("a number without digits in its exponent");
        }
        value->kind = JsonValue::Kind::Number;
        value->text = text_.substr(start, at_ - start);
        return true;
    }

    bool hexQuad(std::uint32_t* unit) {
        *unit = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            const char c = peek();
            std::uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail("\\u without four hexadecimal digits");
            *unit = *unit * 16 + digit;
        }
        return true;
    }

    // Callers pass only code points up to 0x10FFFF. Example: 0xE9 becomes the two bytes C3 A9.
    static void appendUtf8(std::string* out, std::uint32_t code) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // On entry at_ is on the backslash; both it and the letter after it are skipped. On an unknown
    // escape at_ steps back onto the letter before failing.
    bool escape(std::string* out) {
        ++at_;
        const char c = peek();
        ++at_;
        switch (c) {
            case '"': *out += '"'; return true;
            case '\\': *out += '\\'; return true;
            case '/': *out += '/'; return true;
            case 'b': *out += '\b'; return true;
            case 'f': *out += '\f'; return true;
            case 'n': *out += '\n'; return true;
            case 'r': *out += '\r'; return true;
            case 't': *out += '\t'; return true;
            case 'u': break;
            default: --at_; return fail("an unknown escape");
        }
        std::uint32_t unit;
        if (!hexQuad(&unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low;
            if (peek() != '\\' || at_ + 1 >= text_.size() || text_[at_ + 1] != 'u')
                return fail("a lone high surrogate");
            at_ += 2;
            if (!hexQuad(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("a lone high surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, unit);
        return true;
    }

    // One UTF-8 character of at least two bytes, in its shortest form and
    // not a surrogate.
    bool utf8(std::string* out) {
        const auto lead = static_cast<unsigned char>(peek());
        int follow;
        std::uint32_t code;
        // Lead bytes C0 and C1, which could only start overlong forms, and F5 and above, which
        // would go past U+10FFFF, are rejected.
        if (lead >= 0xC2 && lead <= 0xDF) follow = 1, code = lead & 0x1Fu;
        else if (lead >= 0xE0 && lead <= 0xEF) follow = 2, code = lead & 0x0Fu;
        else if (lead >= 0xF0 && lead <= 0xF4) follow = 3, code = lead & 0x07u;
        else return fail("a byte that is not UTF-8");
        const std::size_t start = at_++;
        for (int i = 0; i < follow; ++i, ++at_) {
            const auto next = static_cast<unsigned char>(peek());
            if (!more() || (next & 0xC0) != 0x80) return fail("a byte that is not UTF-8");
            code = (code << 6) | (next & 0x3Fu);
        }
        // Rejects overlong and out-of-range results: E0 80 80 decodes to 0, below 0x800; ED A0 80
        // decodes to the surrogate 0xD800; F4 90 80 80 decodes to 0x110000.
        if ((follow == 2 && code < 0x800) || (follow == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return fail("a byte that is not UTF-8");
        // A valid sequence is copied unchanged from the source.
        out->append(text_, start, at_ - start);
        return true;
    }

    // On entry at_ is on the opening quote. Decoded text is appended to out without clearing it
    // first.
    bool string(std::string* out) {
        ++at_;
        for (;;) {
            if (!more()) return fail("a string without its closing quote");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') return ++at_, true;
            // A raw tab or newline inside a string is refused as well; only its escape is
            // accepted.
            if (c < 0x20) return fail("a control character inside a string");
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (c >= 0x80) {
                if (!utf8(out)) return false;
            } else {
                *out += static_cast<char>(c);
                ++at_;
            }
        }
    }

    // A reference: the Reader must not outlive the text, and readJson keeps it local.
    const std::string& text_;
    JsonError* error_;
    std::size_t at_ = 0;
};

}  // namespace

// A linear search in which the first member with the name wins, so later duplicates are never
// returned.
const JsonValue* JsonValue::member(const std::string& name) const {
    for (const auto& entry : members)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

// The value is reset first, so a failed parse leaves a partly filled tree. error is written only
// on failure, but fail writes through it unchecked, so it must not be null.
bool readJson(const std::string& text, JsonValue* value, JsonError* error) {
    *value = JsonValue();
    Reader reader(text, error);
    return reader.document(value);
}

}  // namespace quorvane
