// Shared set-up for the fuzz targets: the Parts run against memory instead of
// the process's streams, log and message boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Points the platform at memory: standard input reads `input`, output and
// the log are discarded, message boxes do nothing, and the executable seems
// to lie in a private temporary folder (returned), so that anything a Part
// writes beside it stays there.
const std::string& quietPlatform();

// Makes standard input read these bytes (and then end).
void setInput(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
