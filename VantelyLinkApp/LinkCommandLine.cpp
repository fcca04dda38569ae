/*
 * Builds the program's help and usage-error texts, and tells its switches from other arguments.
 * The help is joined from fixed blocks around one generated part, the preview names, which are
 * read from the cases of PersistentAccessPresentation, so a new case shows up without an edit
 * here. The blocks are concatenated as they stand, so each carries its own newlines.
 */
#include "VantelyLinkApp/LinkCommandLine.hpp"

#include <algorithm>

#include "VantelyLinkUI/PersistentAccessPresentation.hpp"

namespace vantely {

namespace {

// Shared by the help and by usage errors. It ends in a newline because both append further text
// directly.
constexpr std::string_view usageLines =
    "Usage: vantely-link [--preview...]\n"
    "       vantely-link --network-benchmark host|run|validate [OPTION VALUE ...]\n"
    "       vantely-link --native-sharing-check [--export-diagnostics PATH]\n"
    "       vantely-link --export-diagnostics PATH\n"
    "       vantely-link --after-login-worker-smoke-test\n"
    "       vantely-link --after-login-worker\n"
    "       vantely-link --help\n";

// Starts with an empty line to part it from the usage lines, and stops mid-sentence: the wrapped
// names follow its last line.
constexpr std::string_view roles =
    "\n"
    "One program plays every role. The first switch of this list that is given\n"
    "chooses it; switches are whole arguments, and a switch is never another's value.\n"
    "  (none)                           the window application, one per user\n"
    "  --network-benchmark ...          the network benchmark between two machines\n"
    "                                   (vantely-link --network-benchmark --help)\n"
    "  --help                           this text\n"
    "  --native-sharing-check           the diagnostic summary as JSON; with\n"
    "                                   --export-diagnostics PATH the archive too\n"
    "  --export-diagnostics PATH        the diagnostics archive (a ZIP) to PATH\n"
    "  --after-login-worker-smoke-test  the worker's self-test over a throw-away\n"
    "                                   folder, as JSON\n"
    "  --after-login-worker             the background worker (its login item starts it)\n"
    "\n"
    "The window's previews show fixtures; nothing is contacted or written:\n"
    "  --preview, --preview-sharing, --preview-pairing, --preview-approval,\n"
    "  --preview-worker NAME, where NAME is one of\n";

// Continues the sentence that the name list leaves open at its comma.
constexpr std::string_view closing =
    "  and, with one of those, --preview-compact (a fixed size) and\n"
    "  --preview-light (the light look).\n"
    "\n"
    "Statuses: 0 success, 1 failure, 64 a usage error, 69 no display to open the\n"
    "window on, 75 the worker cannot start.\n";

/// `words`, separated by spaces, in lines of at most 80 columns after an indent.
std::string wrapped(std::string_view words, std::string_view indent) {
    constexpr std::size_t width = 80;
    std::string text;
    std::size_t column = 0;
    while (!words.empty()) {
        const auto space = words.find(' ');
        const auto word = words.substr(0, space);
        // The 1 is the joining space. At column 70 a 9-byte word ends at 80 and stays, while a
        // 10-byte one starts a new line. A word too long for any line is kept whole.
        if (column > 0 && column + 1 + word.size() > width) {
            text += '\n';
            column = 0;
        }
        if (column == 0) {
            text += indent;
            column = indent.size();
        } else {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        // The last word needs its own case: npos + 1 wraps to 0, so substr would return the same
        // word again and the loop would never end.
        words = space == std::string_view::npos ? std::string_view{} : words.substr(space + 1);
    }
    return text + '\n';
}

}  // namespace

bool LinkCommandLine::isSwitch(std::string_view argument) {
    // Previews match by prefix, roles only as whole arguments, which keeps "--after-login-worker"
    // apart from its "-smoke-test" sibling.
    return argument.starts_with(previewPrefix) ||
           std::find(roleSwitches.begin(), roleSwitches.end(), argument) != roleSwitches.end();
}

std::string LinkCommandLine::previewWorkerNames() {
    std::string names;
    for (const auto presentation : allCases<PersistentAccessPresentation>()) {
        if (!names.empty()) names += ", ";
        names += caseName(presentation);
    }
    return names;
}

std::string LinkCommandLine::helpText() {
    // The comma is added before wrapping, so it counts towards the width and stays on the last
    // name's line.
    return std::string(usageLines) + std::string(roles) + wrapped(previewWorkerNames() + ",", "    ") +
           std::string(closing);
}

std::string LinkCommandLine::usageError(std::string_view problem) {
    // The newline after the problem is added here, so callers pass it without one.
    return "vantely-link: " + std::string(problem) + "\n" + std::string(usageLines) +
           "vantely-link --help tells more.\n";
}

}  // namespace vantely
