// The stack protector's guard value and failure handler for the Windows
// host, in place of the toolchain's libssp. libssp draws its guard from the
// system's crypto provider in a constructor, before WinMain: that loads the
// provider's modules, and what they import, with the executable's folder
// searched first, before the host can limit where modules are looked for
// (and under Wine it brings in the window machinery at every start). With
// these two symbols defined here the linker takes nothing from libssp.
//
// The guard is mixed, as compilers' own start-up code does it, from values
// that differ from run to run and that cost no module load: times, counters,
// ids, and addresses that the system randomises.
#include <windows.h>

#include <cstdint>

extern "C" {

// Read by every protected function; its first value guards until the
// constructor below has run, which is before any protected code.
std::uintptr_t __stack_chk_guard = static_cast<std::uintptr_t>(0x2f8f5e3bu);

// A protected function found its frame overwritten: end at once, without
// unwinding or calling anything the overwrite may have reached.
[[noreturn]] void __stack_chk_fail() {
    constexpr UINT kStackBufferOverrun = 0xC0000409u;  // STATUS_STACK_BUFFER_OVERRUN
    TerminateProcess(GetCurrentProcess(), kStackBufferOverrun);
    for (;;) {
    }
}

}  // extern "C"

namespace {

std::uint64_t mixed(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

// First of all constructors, and itself unprotected: no protected frame is
// live while the guard changes.
__attribute__((constructor(101), no_stack_protector)) void setStackGuard() {
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    int onStack = 0;
    std::uint64_t value = mixed((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    value = mixed(value ^ static_cast<std::uint64_t>(counter.QuadPart));
    value = mixed(value ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^ GetCurrentThreadId());
    value = mixed(value ^ GetTickCount() ^ __builtin_ia32_rdtsc());
    value = mixed(value ^ reinterpret_cast<std::uintptr_t>(&onStack) ^
                  (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&setStackGuard)) << 32));
    std::uintptr_t guard = static_cast<std::uintptr_t>(value ^ (value >> 32));
    if (guard == 0) guard = static_cast<std::uintptr_t>(0x2f8f5e3bu);
    __stack_chk_guard = guard;
}

}  // namespace
