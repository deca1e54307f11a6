#include "app/help_text.h"

namespace {

struct Usage {
    const char* words;
    const char* what;
};

// The options that are not the browsers' words, each exactly as written.
const Usage kUsages[] = {
    {"", "install for this browser: Chrome, or Opera or Firefox when the file's name begins\n"
         "with quorvane-opera-plugin or quorvane-firefox-plugin"},
    {"--deploy", "install, showing what fails in message boxes"},
    {"--uninstall", "remove this browser's installation: its registration, manifest, executable,\n"
                    "library, log and folder"},
    {"--check", "tell whether a browser can start the installed host, and what to mend if not"},
    {"--version", "print the version"},
    {"--help", "print this text"},
    {"--update PID", "once process PID has ended, install this file into the folder above its own"},
    {"--test", "only log the start"},
};

constexpr char kAfter[] =
    "\nAny other command line, the browsers' own included, starts the native-messaging host.\n"
    "--uninstall and --check exit with 1 when they failed, and so on Linux do the installation\n"
    "and --deploy. The log native-quorvane.log lies beside the executable.\n";

}  // namespace

std::string helpText(const std::string& program, const std::string& version) {
    std::string text = "Quorvane native-messaging host " + version + "\n\nUsage:\n";
    for (const Usage& usage : kUsages) {
        const std::string words = program + (*usage.words ? " " : "") + usage.words;
        text += "  " + words + "\n";
        std::string what = usage.what;
        for (std::size_t start = 0; start < what.size();) {
            const std::size_t end = what.find('\n', start);
            text += "      " + what.substr(start, end - start) + "\n";
            start = end == std::string::npos ? what.size() : end + 1;
        }
    }
    return text + kAfter;
}
