#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

// A tree is taken as installed only when the installed data folder is a folder beside the
// program; anything else is a build tree, whose files all sit beside the program.
TEST(ProgramLayout, FindsTheDataOfAnInstalledTreeUnderAnyPrefixAndElseBesideTheProgram) {
    const testsupport::TempFolder temp("layout");
    const fs::path& root = temp.Path();
    const fs::path data = fs::path(TRIVAULT_DATA_FROM_BINDIR);
    struct Case {
        const char* why;
        const char* programFolder;
        bool makeData;    // the installed data folder beside it
        bool dataIsFile;  // a file where that folder would be
        bool installed;
    };
    const Case cases[] = {
        {"installed under a prefix with a space", "opt/my tools/bin", true, false, true},
        {"installed deeper", "a/b/c/usr/bin", true, false, true},
        {"build tree", "build/main", false, false, false},
        {"a file where the data folder would be", "odd/bin", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path program = root / c.programFolder;
        fs::create_directories(program);
        const fs::path installedData = (program / data).lexically_normal();
        if (c.makeData) fs::create_directories(installedData);
        if (c.dataIsFile) {
            fs::create_directories(installedData.parent_path());
            std::ofstream(installedData) << "x";
        }
        const ProgramLayout layout = LayoutAround(program);
        EXPECT_EQ(layout.installed, c.installed);
        EXPECT_EQ(layout.programFolder, program);
        EXPECT_EQ(layout.dataFolder, c.installed ? installedData : program);
        EXPECT_EQ(
            layout.moduleFolder,
            c.installed ? (program / TRIVAULT_MODULE_FROM_BINDIR).lexically_normal() : program);
    }

    // The test program itself runs from the build tree.
    EXPECT_EQ(DataFolder(), fs::read_symlink("/proc/self/exe").parent_path());
}
