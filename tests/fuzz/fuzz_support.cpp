#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "diag/log.h"
#include "host/framing.h"
#include "platform/platform.h"

namespace fuzzing {
namespace {

const std::uint8_t* inputData = nullptr;
std::size_t inputSize = 0;
std::size_t inputOffset = 0;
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

bool discardOutput(const void*, std::size_t) { return true; }
bool discardText(const char*, std::size_t, std::size_t) { return true; }
bool discardLog(const char*, const char*, std::size_t) { return true; }
int noBox(const char*, const char*, unsigned) { return 1; }
std::string fakeExecutable() { return executable; }
void nothing() {}

}  // namespace

const std::string& quietPlatform() {
    if (folder.empty()) {
        char pattern[] = "/tmp/quorvane-fuzz-XXXXXX";
        folder = mkdtemp(pattern);
        executable = folder + "/quorvane-chrome-plugin.exe";
        platform::sys.moduleFileName = fakeExecutable;
        platform::sys.readInput = readInput;
        platform::sys.peekInput = peekInput;
        platform::sys.writeOutput = discardOutput;
        platform::sys.appendText = discardLog;
        platform::sys.messageBox = noBox;
        platform::sys.idleTurn = nothing;
        forgetLogFilePath();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    (void)discardText;
    return folder;
}

void setInput(const std::uint8_t* data, std::size_t size) {
    inputData = data;
    inputSize = size;
    inputOffset = 0;
    resetStreamStates();
}

}  // namespace fuzzing
