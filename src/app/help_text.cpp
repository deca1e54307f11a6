/*
 * Builds the usage text that --help prints. It starts with a header carrying the version, then
 * lists each entry of a fixed option table with the program name in front, followed by its
 * description indented six spaces per line. The --deploy entry has no fixed text, so HelpFacts
 * picks its description and also decides whether the terminal sentence appears before the closing
 * note on exit codes.
 */
#include "app/help_text.h"

namespace quorvane {

namespace {

struct Usage {
    // An empty string stands for running the program with no option, and then no space follows the
    // name.
    const char* words;
    // Null only for --deploy, whose text is chosen from facts.messageBoxes.
    const char* what;
};

// The options a person uses, each exactly as written.
const Usage kUsages[] = {
    {"", "install for this browser: Chrome, or Opera or Firefox when the file's name begins\n"
         "with quorvane-opera-plugin or quorvane-firefox-plugin"},
    {"--deploy", nullptr},
    {"--uninstall", "remove this browser's installation: its registration, manifest, executable,\n"
                    "library, log and folder"},
    {"--check", "tell whether a browser can start the installed host, and what to mend if not"},
    {"--version", "print the version"},
    {"--help", "print this text"},
};

constexpr char kDeployInBoxes[] = "install, showing what fails in message boxes";
constexpr char kDeployOnConsole[] = "install, without a second attempt when it fails";

constexpr char kHostRun[] =
    "\nAny other command line, the browsers' own included, starts the native-messaging host,\n"
    "which talks only to a browser, through pipes.\n";
constexpr char kAtTerminal[] = "With a terminal on standard input it says so and exits with 2.\n";
constexpr char kAfter[] =
    "--uninstall and --check exit with 1 when they failed, and so on Linux do the installation\n"
    "and --deploy. The log native-quorvane.log lies beside the executable.\n";

}  // namespace

std::string helpText(const std::string& program, const std::string& version, const HelpFacts& facts) {
    std::string text = "Quorvane native-messaging host " + version + "\n\nUsage:\n";
    for (const Usage& usage : kUsages) {
        const std::string words = program + (*usage.words ? " " : "") + usage.words;
        text += "  " + words + "\n";
        std::string what = usage.what ? usage.what : facts.messageBoxes ? kDeployInBoxes : kDeployOnConsole;
        // Splits on '\n': the --uninstall text gives two indented lines. When no newline remains,
        // find returns npos, substr takes the rest, and start jumps to the end so the loop stops
        // without adding an empty line.
        for (std::size_t start = 0; start < what.size();) {
            const std::size_t end = what.find('\n', start);
            text += "      " + what.substr(start, end - start) + "\n";
            start = end == std::string::npos ? what.size() : end + 1;
        }
    }
    text += kHostRun;
    if (facts.refusesTerminal) text += kAtTerminal;
    return text + kAfter;
}

}  // namespace quorvane
