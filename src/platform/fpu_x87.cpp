// Both targets run on x86 processors, whose x87 unit keeps a control word
// that a native library may change (precision, rounding, exception masks).
#include "platform/platform.h"

namespace platform {

std::uint16_t saveFloatingPointControl() {
    std::uint16_t controlWord = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(controlWord));
    return controlWord;
}

void restoreFloatingPointControl(std::uint16_t controlWord) {
    // Clear first: loading a control word that unmasks an exception which is
    // already pending would raise it at the next x87 instruction.
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(controlWord));
}

}  // namespace platform
