// One frame of the native-messaging stream, as read from standard input.
#pragma once

#include <cstdint>
#include <memory>

namespace quorvane {

// One frame read from standard input: `length` bytes of body (always more
// than 0) followed by a NUL at text[length].
struct IncomingFrame {
    std::int32_t length;
    std::unique_ptr<char[]> text;
};

}  // namespace quorvane
