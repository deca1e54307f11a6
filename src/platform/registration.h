// Registration of the host for the browsers and the system's list of
// installed programs, behind the platform table's calls of the same names:
// one implementation per system (registration_win32.cpp: the registry;
// registration_posix.cpp: links in the browsers' manifest folders).
#pragma once

#include "platform/platform.h"

namespace platform {
namespace registration {

long createKey(const char* keyPath, RegistryKey* key);
long setDefault(RegistryKey key, const char* value, std::uint32_t size);
void closeKey(RegistryKey key);
std::vector<std::string> places(const char* keyPath);
RegistrationState read(const char* place, std::string* value);
bool remove(const char* place);
std::vector<std::string> machinePlaces(const char* keyPath);
RegistrationState readMachine(const char* place, std::string* value);
std::vector<std::string> sandboxedBrowsers(const char* keyPath, bool* unsandboxed);
long writeUninstallEntry(const char* name, const UninstallEntry& entry);
long removeUninstallEntry(const char* name);

}  // namespace registration
}  // namespace platform
