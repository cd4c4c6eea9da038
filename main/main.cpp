// The desktop program: message boxes and file dialogs for its prompts.

#include <cstdio>
#include <exception>

#include "ProgramMain.h"
#include "platform/QtPrompter.h"

int main(int argc, char** argv) {
    try {
        QtPrompter prompter;
        return RunTrivault(argc, argv, prompter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trivault: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "trivault: unexpected failure\n");
    }
    return 1;
}
