// The program's texts that are made, not fixed.

#include "app/AppTexts.h"

#include <cstdio>

namespace trivault {

std::string HelpPageText(int id) {
    switch (id) {
        case kHelpHomeAddress:
        case kHelpWebPage:
            // A build setting: a build without one names no address at all.
            return TRIVAULT_HOMEPAGE;
        case kHelpContents:
            return "TrivaultHelp.htm";
        case kHelpExtract:
            return "ExtractHelp.htm";
        default:
            return {};
    }
}

std::string VersionNumber() {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", kFileVersion[0], kFileVersion[1],
                  kFileVersion[2], kFileVersion[3]);
    return text;
}

std::string AboutVersionLine() { return std::string(kAppTitle) + " version " + VersionNumber(); }

}  // namespace trivault
