#pragma once

#include <filesystem>

// Where a program of this project finds what it ships with. An installed tree keeps the
// programs in <prefix>/bin, their data (help pages, sample parts, the automation interface
// description) in <prefix>/share/trivault and the file-manager module in the file manager's
// extension folder under the same prefix; a build tree keeps each of them beside its program.
// Only the folders relative to each other are built in, so a tree works under any prefix.
struct ProgramLayout {
    std::filesystem::path programFolder;
    std::filesystem::path dataFolder;
    std::filesystem::path moduleFolder;  // the folder of TrivaultExt.so
    bool installed = false;              // the tree is an installed one
};

// The layout of the tree around `programFolder` (absolute): an installed one when the data
// folder of an installed tree is there, else the build tree's.
ProgramLayout LayoutAround(const std::filesystem::path& programFolder);

// The folder of the running program file; empty when it cannot be found.
std::filesystem::path RunningProgramFolder();

// The running program's data folder: <program folder>/../share/trivault when that exists, else
// the program's own folder. Empty when the program's own folder cannot be found.
std::filesystem::path DataFolder();
