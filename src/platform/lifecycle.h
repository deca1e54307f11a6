// The calls of the modes that remove, check and report on an installation,
// and the lock its updates share, behind the platform table's members of the
// same names: one implementation per system (lifecycle_win32.cpp,
// lifecycle_posix.cpp).
#pragma once

#include "platform/platform.h"

namespace platform {
namespace lifecycle {

bool removeDirectory(const char* path);
bool listFolder(const char* path, std::vector<std::string>* names);
bool sameFile(const char* first, const char* second);
bool canExecute(const char* path);
bool readFile(const char* path, std::size_t limit, std::string* bytes);
ReadResult readRegularFile(const char* path, std::size_t limit, std::string* bytes);
bool openConsole();
bool writeConsole(ConsoleStream stream, const char* text, std::size_t size);
FileLock* lockFile(const char* path, std::uint32_t milliseconds);
void unlockFile(FileLock* lock);

}  // namespace lifecycle
}  // namespace platform
