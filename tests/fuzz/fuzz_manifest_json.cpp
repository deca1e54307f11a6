// readJson over any bytes, against nlohmann::json's strict parser: both
// accept exactly the same texts (up to the reader's nesting limit), and a
// string, alone or in an array, decodes to the same bytes. A NUL byte is
// never JSON; the reference takes it for the end of the text.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json_reader.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonValue value;
    JsonError error;
    const bool read = readJson(text, &value, &error);
    if (!read && error.reason == "objects and arrays nest too deep") return 0;
    if (!read && (error.line == 0 || error.reason.empty())) __builtin_trap();
    if (text.find('\0') != std::string::npos) {
        if (read) __builtin_trap();
        return 0;
    }
    nlohmann::json reference;
    try {
        reference = nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
        return 0;  // a number beyond a double's range: JSON the reference cannot hold
    } catch (const nlohmann::json::parse_error&) {
        if (read) __builtin_trap();
        return 0;
    }
    if (!read) __builtin_trap();
    if (value.kind == JsonValue::Kind::String && reference.get<std::string>() != value.text) __builtin_trap();
    if (value.kind == JsonValue::Kind::Array) {
        if (reference.size() != value.items.size()) __builtin_trap();
        for (std::size_t i = 0; i < value.items.size(); ++i)
            if (value.items[i].kind == JsonValue::Kind::String &&
                reference[i].get<std::string>() != value.items[i].text)
                __builtin_trap();
    }
    return 0;
}
