// Modules planted beside the Windows host never run. Windows looks for a
// module that is not one of its known DLLs in the executable's folder first,
// and the host is started from folders where anyone's files lie: the
// installation from a downloads folder, the removal from a copy in the
// temporary folder. Wine prefers its own copies of system modules; a native
// override for the planted names makes it search as Windows does.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "host_sandbox.h"
#include "roaming_folder.h"

namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

// The modules Windows maps from its known-DLL list and never looks for
// elsewhere, lower case.
const std::set<std::string> kKnownDlls = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll", "coml2.dll",    "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",    "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",      "ole32.dll",    "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll",   "sechost.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",
    "user32.dll",   "wldap32.dll",  "ws2_32.dll",   "ntdll.dll",    "kernelbase.dll"};

const std::string kHostKey = "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api";
const std::string kEntryKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quorvanehq.api";

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

template <typename T>
bool readAt(const std::string& file, std::size_t offset, T* value) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(value, file.data() + offset, sizeof(T));
    return true;
}

// The names of the modules that the PE file `image` imports, as written in
// its import table; empty when the table cannot be read.
Names importedModules(const std::string& image) {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!readAt(image, 0, &dos) || !readAt(image, static_cast<std::size_t>(dos.e_lfanew), &nt)) return {};
    const std::size_t sections =
        static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
        nt.FileHeader.SizeOfOptionalHeader;
    // The file offset of the relative address `rva`.
    auto offsetOf = [&](DWORD rva, std::size_t* offset) {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section;
            if (!readAt(image, sections + i * sizeof section, &section)) return false;
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
                *offset = rva - section.VirtualAddress + section.PointerToRawData;
                return true;
            }
        }
        return false;
    };
    Names names;
    std::size_t at = 0;
    const DWORD table = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (!offsetOf(table, &at)) return {};
    for (IMAGE_IMPORT_DESCRIPTOR entry; readAt(image, at, &entry) && entry.Name != 0; at += sizeof entry) {
        std::size_t name = 0;
        if (!offsetOf(entry.Name, &name)) return {};
        names.push_back(image.c_str() + name);
    }
    return names;
}

// version.dll, which the host once imported and still uses, and every
// module the host imports that is no known DLL.
Names plantedNames() {
    Names names = {"version.dll"};
    for (const std::string& name : importedModules(readFile(builtHost())))
        if (!kKnownDlls.count(lowerCase(name)) &&
            std::find(names.begin(), names.end(), lowerCase(name)) == names.end())
            names.push_back(lowerCase(name));
    return names;
}

// The programs the tests start, by file name: Wine's settings for each of
// them take a module of each planted name from the program's folder first.
// (Wine reads WINEDLLOVERRIDES from the environment it was started with, not
// from what one Windows program hands another.)
const Names kPrograms = {"quorvane-chrome-plugin.exe", "quorvane-chrome-plugin-uninstall.exe",
                         "version_importer.exe"};

std::string overridesKey(const std::string& program) {
    return "Software\\Wine\\AppDefaults\\" + program + "\\DllOverrides";
}

void preferNative(const Names& names) {
    for (const std::string& program : kPrograms) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, overridesKey(program).c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            continue;
        for (const std::string& name : names) {
            static const char kNativeFirst[] = "native,builtin";
            RegSetValueExA(key, name.substr(0, name.rfind('.')).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(kNativeFirst), sizeof kNativeFirst);
        }
        RegCloseKey(key);
    }
}

void forgetOverrides() {
    for (const std::string& program : kPrograms) {
        RegDeleteKeyA(HKEY_CURRENT_USER, overridesKey(program).c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, ("Software\\Wine\\AppDefaults\\" + program).c_str());
    }
}

fs::path plantedModule() { return testExecutableFolder() / "planted" / "planted_module.dll"; }

void plant(const fs::path& folder, const Names& names) {
    for (const std::string& name : names)
        fs::copy_file(plantedModule(), folder / name, fs::copy_options::overwrite_existing);
}

// The marks in `folder` of planted modules that ran, lower case. A mark
// takes the module's name as the importer spelled it ("VERSION.dll.ran"),
// and Wine's folders may tell case apart.
Names ranIn(const fs::path& folder, const Names& names) {
    Names ran;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = lowerCase(entry.path().filename().string());
        for (const std::string& planted : names)
            if (name == planted + ".ran") ran.push_back(planted);
    }
    return ran;
}

void removePlanted(const fs::path& folder, const Names& names) {
    std::error_code ignored;
    std::vector<fs::path> planted;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = lowerCase(entry.path().filename().string());
        for (const std::string& module : names)
            if (name == module || name == module + ".ran") planted.push_back(entry.path());
    }
    for (const fs::path& path : planted) fs::remove(path, ignored);
}

fs::path temporaryFolder() {
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return folder;
}

class WindowsPlanting : public ::testing::Test {
protected:
    WindowsPlanting() { clean(); }
    ~WindowsPlanting() override { clean(); }
    void clean() const {
        std::error_code ignored;
        fs::remove_all(roamingQuorvane(), ignored);
        RegDeleteKeyA(HKEY_CURRENT_USER, kHostKey.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, kEntryKey.c_str());
        removePlanted(temporaryFolder(), names);
        forgetOverrides();
    }

    const Names names = plantedNames();
    const std::vector<std::string> environment;
    const HostSandbox download{builtHost(), kHostName};
};

// Without this, a harness that plants where nothing is looked for would pass.
TEST_F(WindowsPlanting, AModulePlantedBesideAProgramThatImportsItsNameRuns) {
    const HostSandbox importer((testExecutableFolder() / "planted" / "version_importer.exe").string(),
                               "version_importer.exe");
    plant(importer.folder(), {"version.dll"});
    preferNative({"version.dll"});
    const CommandResult result = runCommand(importer.executable(), {});
    EXPECT_EQ(ranIn(importer.folder(), {"version.dll"}), Names{"version.dll"})
        << result.exitCode << " " << result.errors << " " << ::testing::PrintToString(namesIn(importer.folder()));
}

TEST_F(WindowsPlanting, NoModulePlantedInTheDownloadsOrTemporaryFolderRuns) {
    ASSERT_FALSE(importedModules(readFile(builtHost())).empty()) << "the host's import table is unreadable";
    plant(download.folder(), names);
    preferNative(names);

    CommandResult result = runCommand(download.executable(), {"--version"}, environment);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find(QUORVANE_VERSION_TEXT), std::string::npos) << result.output;
    EXPECT_EQ(ranIn(download.folder(), names), Names{}) << "--version";

    result = runCommand(download.executable(), {}, environment);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    const std::string installed = roamingQuorvane() + "\\" + kHostName;
    ASSERT_TRUE(fs::exists(installed)) << "installed from the downloads folder";
    EXPECT_EQ(ranIn(download.folder(), names), Names{}) << "installation";

    // The removal goes on in a copy of the host in the temporary folder.
    plant(temporaryFolder(), names);
    result = runCommand(installed, {"--uninstall"}, environment);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    const Names lines = linesOf(result.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Quorvane for Chrome is uninstalled") << result.output;
    EXPECT_EQ(ranIn(temporaryFolder(), names), Names{}) << "--uninstall's copy";
}

}  // namespace
