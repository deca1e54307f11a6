// The browser a host run serves.
#pragma once

#include <cstdint>

namespace quorvane {

// The values are the browser codes the library's entry takes.
enum class BrowserFlavour : std::int32_t { Firefox = 1, Chrome = 5, Opera = 6 };

// The browser code of `flavour`, as the library's entry and the log show it.
constexpr std::int32_t browserCode(BrowserFlavour flavour) {
    return static_cast<std::int32_t>(flavour);
}

}  // namespace quorvane
