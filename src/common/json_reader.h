// A strict reader of JSON text (RFC 8259), for checking manifests as the
// browsers read them: no comments, no trailing commas, strings of valid
// UTF-8 without raw control characters.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    // String: the text with its escapes undone, in UTF-8. Number: as written.
    std::string text;
    std::vector<JsonValue> items;                             // Array
    std::vector<std::pair<std::string, JsonValue>> members;  // Object, in order

    // The first member `name` of an object; null when there is none.
    const JsonValue* member(const std::string& name) const;
};

struct JsonError {
    std::size_t line = 0;  // from 1
    std::string reason;
};

// Reads `text` as one JSON value with nothing but white space around it.
// Arrays and objects may nest 64 deep. False, with the line of the first
// fault and what it is, when the text is not such a value.
bool readJson(const std::string& text, JsonValue* value, JsonError* error);

}  // namespace quorvane
