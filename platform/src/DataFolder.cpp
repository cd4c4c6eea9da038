/*
 * Finds the program's data and modules from the place of the running executable: if the data
 * folder exists at its build-time path from there, the layout is an installed one, otherwise
 * everything is expected beside the program.
 */
#include "platform/DataFolder.h"

#include <system_error>

namespace fs = std::filesystem;

ProgramLayout LayoutAround(const fs::path& programFolder) {
    ProgramLayout layout{programFolder, programFolder, programFolder, false};
    const fs::path data = (programFolder / TRIVAULT_DATA_FROM_BINDIR).lexically_normal();
    std::error_code ec;
    // An empty program folder would turn a relative data path into one from the current directory.
    // With the error code, a failed check counts as not installed instead of throwing.
    if (!programFolder.empty() && fs::is_directory(data, ec)) {
        layout.dataFolder = data;
        layout.moduleFolder = (programFolder / TRIVAULT_MODULE_FROM_BINDIR).lexically_normal();
        layout.installed = true;
    }
    return layout;
}

fs::path RunningProgramFolder() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : program.parent_path();
}

fs::path DataFolder() {
    const fs::path folder = RunningProgramFolder();
    return folder.empty() ? folder : LayoutAround(folder).dataFolder;
}
