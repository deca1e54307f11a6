// The browser a host run serves.
#pragma once

#include <cstdint>

// Browser codes: 1 Firefox, 5 Chrome, 6 Opera. Every choice made by flavour
// treats a value other than 1 and 6 as Chrome.
using BrowserFlavour = std::int32_t;
constexpr BrowserFlavour kFlavourFirefox = 1;
constexpr BrowserFlavour kFlavourChrome = 5;
constexpr BrowserFlavour kFlavourOpera = 6;
