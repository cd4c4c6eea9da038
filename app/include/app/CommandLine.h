#pragma once

#include <string>
#include <vector>

// What the command line asks for.
struct CommandLine {
    enum class Action { kRun, kRegisterServer, kUnregisterServer, kEnd };
    Action action = Action::kRun;
    bool automation = false;
    std::vector<std::string> files;  // resolved, in order
};
