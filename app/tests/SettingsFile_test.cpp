/*
 * Checks the settings kept in one text file: what is written comes back unchanged, the text on
 * disk has the expected form, and several objects can work on the same file. Each test points
 * SettingsFile at a path in its own temporary folder, and reads the file as plain text where the
 * form itself matters. The last tests cover moving values out of the older key store, which they
 * fill through RegistryKey, and the choice of the default path.
 */
#include "app/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/RegistryKey.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"

namespace fs = std::filesystem;
using Root = RegistryKey::Root;

namespace {

using testsupport::ReadText;

class SettingsFileTest : public ::testing::Test {
protected:
    // Only the path is set. The folders config/trivault do not exist yet, so the first write has
    // to create them.
    void SetUp() override { file = dir / "config/trivault/trivault.conf"; }

    testsupport::TempFolder temp{"settings"};
    fs::path dir = temp.Path();
    fs::path file;
};

TEST_F(SettingsFileTest, EveryValueComesBackAsItWasWrittenAndTheFileReadsAsText) {
    // The blank at the end would be lost if lines were trimmed; the line break, backslash and
    // brackets could be mistaken for syntax.
    const std::string awkward = "line one\r\nname=value 100% \\ [x] \x01 caf\xc3\xa9 ";
    const std::vector<uint8_t> placement = {1, 0x28, 0, 0, 0, 0xff, '\n', '=', 0,
                                            0, 1,    2, 3, 4, 5,    6,    7};
    {
        // The block ends this object, so the second one has only the file to read from.
        SettingsFile settings(file);
        settings.SetString("LastOpenFolder", "/home/me/parts");
        settings.SetString("Awkward", awkward);
        // A value starting with "@" could be taken for a marker such as @Binary, so it is written
        // with the sign doubled, as the text check below shows.
        settings.SetString("@mention", "@home");
        settings.SetString("=odd name\n", "x");
        settings.SetNumber("cw#03", 77);
        settings.SetNumber("Register", -5);
        settings.SetBinary("MainFramePos", placement);
        settings.SetString("LastOpenFolder", "/home/me/other");  // replaced, not added
    }
    SettingsFile again(file);
    EXPECT_EQ(again.GetString("LastOpenFolder", ""), "/home/me/other");
    EXPECT_EQ(again.GetString("lastopenfolder", ""), "/home/me/other") << "names without case";
    EXPECT_EQ(again.GetString("Awkward", ""), awkward);
    EXPECT_EQ(again.GetString("@mention", ""), "@home");
    EXPECT_EQ(again.GetString("=odd name\n", ""), "x");
    EXPECT_EQ(again.GetNumber("cw#03", 49), 77);
    EXPECT_EQ(again.GetNumber("Register", 1), -5);
    EXPECT_EQ(again.GetBinary("MainFramePos", 17), placement);
    // Binary of another size, a number that is none and what is not there fall back.
    EXPECT_FALSE(again.GetBinary("MainFramePos", 16).has_value());
    // The stored text "77" is two characters long and two bytes are asked for, so the size fits
    // and only the kind of value makes this fail.
    EXPECT_FALSE(again.GetBinary("cw#03", 2).has_value());
    EXPECT_EQ(again.GetNumber("Awkward", 7), 7);
    EXPECT_EQ(again.GetString("MainFramePos", "none"), "none");
    EXPECT_EQ(again.GetString("Missing", "none"), "none");

    const std::string text = ReadText(file);
    // The line breaks around each entry make the search match whole lines. In the odd name "=" is
    // written as \x3d and the line break as \n, as either would otherwise end the name early. The
    // 17 placement bytes appear as 34 hex digits.
    for (const char* line :
         {"\n[Trivault 1.0]\n", "\nLastOpenFolder=/home/me/other\n", "\ncw#03=77\n",
          "\nRegister=-5\n", "\n@mention=@@home\n", "\n\\x3dodd name\\n=x\n",
          "\nMainFramePos=@Binary(0128000000ff0a3d0000010203040506"
          "07)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("LastOpenFolder=/home/me/parts"), std::string::npos);
    // Only the file: its temporary files are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(SettingsFileTest, TwoProgramsSeeEachOthersChangesAndOtherSectionsStay) {
    fs::create_directories(file.parent_path());
    // A file as edited by hand: a foreign section, a line without "=", a repeated name, an escape
    // that does not exist, and binary data with one digit, which is half a byte. The broken
    // entries fall back without spoiling the good ones.
    std::ofstream(file) << "# mine\n[Other]\nkeep=this\n[Trivault 1.0]\ncw#00=204\nnot a line\n"
                           "cw#00=999\nbad=\\q\nbin=@Binary(0)\n";
    // Both objects exist before any change is made, so each has to look at the file again to see
    // what the other wrote.
    SettingsFile first(file), second(file);
    EXPECT_EQ(first.GetNumber("cw#00", 0), 204) << "the first of two entries counts";
    EXPECT_EQ(first.GetString("bad", "fallback"), "fallback");
    EXPECT_FALSE(first.GetBinary("bin", 0).has_value());
    first.SetNumber("cw#01", 112);
    EXPECT_EQ(second.GetNumber("cw#01", 0), 112);
    second.SetNumber("cw#00", 300);
    EXPECT_EQ(first.GetNumber("cw#00", 0), 300);
    EXPECT_NE(ReadText(file).find("[Other]\nkeep=this\n"), std::string::npos);

    // An unchanged value is not written again.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    first.SetNumber("cw#00", 300);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // Writing replaces the file through a temporary one, which would give it a new inode. The same
    // number therefore means that nothing was written.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(SettingsFileTest, AFileThatCannotBeWrittenKeepsNothingAndFails) {
    // A plain file where a folder is needed stops the write for any user, whereas missing
    // permissions would not stop root.
    std::ofstream(dir / "config") << "a file where the folder should be";
    SettingsFile settings(file);
    settings.SetNumber("cw#00", 10);
    // The default comes back, not 10: a value that did not reach the file is not held in memory
    // either.
    EXPECT_EQ(settings.GetNumber("cw#00", 204), 204);
}

// The key store tree of earlier versions: read once, moved into the file, then gone, with the
// registration of the file-manager extension (the classes root) left where it is.
TEST_F(SettingsFileTest, TheSettingsOfEarlierVersionsAreMovedOverOnce) {
    const fs::path store = dir / "config/trivault/registry";
    const std::string keyPath = SettingsKeyPath("", "Trivault", "1.0");
    {
        // The block closes both keys before the move, so the old tree is complete on disk.
        RegistryKey old(Root::kLocalMachine, keyPath, store);
        ASSERT_TRUE(old.SetString("LastOpenFolder", "/home/me/parts"));
        ASSERT_TRUE(old.SetNumber("cw#03", 77));
        ASSERT_TRUE(old.SetBinary("MainFramePos", std::vector<uint8_t>(17, 3).data(), 17));
        ASSERT_TRUE(old.SetDword("Register", 0));  // read as absent: it does not move
        RegistryKey classes(Root::kClassesRoot, ".vnx", store);
        ASSERT_TRUE(classes.SetString("", "Partscope.Document"));
    }
    SettingsFile settings(file);
    // LastOpenFolder, cw#03 and MainFramePos make three; Register is left out because of its type.
    EXPECT_EQ(settings.MoveOldSettings(store, keyPath), 3);
    EXPECT_EQ(settings.GetString("LastOpenFolder", ""), "/home/me/parts");
    EXPECT_EQ(settings.GetNumber("cw#03", 49), 77);
    EXPECT_EQ(settings.GetBinary("MainFramePos", 17), std::vector<uint8_t>(17, 3));
    // The fallback 1 is returned, so the 0 from the old tree had no influence.
    EXPECT_EQ(settings.GetNumber("Register", 1), 1);
    EXPECT_FALSE(fs::exists(store / "HKLM/software")) << "the old tree is gone";
    EXPECT_EQ(RegistryKey(Root::kClassesRoot, ".vnx", store).GetString("", ""),
              "Partscope.Document");

    // Once moved, a tree written later by an old version is left to it.
    RegistryKey(Root::kLocalMachine, keyPath, store).SetString("LastOpenFolder", "/old");
    // The old tree exists again with another folder in it, yet nothing is moved and the value in
    // the file stays.
    EXPECT_EQ(settings.MoveOldSettings(store, keyPath), 0);
    EXPECT_EQ(settings.GetString("LastOpenFolder", ""), "/home/me/parts");
}

TEST_F(SettingsFileTest, TheUsersFileIsInTheConfigurationFolder) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/home/me/.cfg", 1);
    EXPECT_EQ(SettingsFile::DefaultPath(), fs::path("/home/me/.cfg/trivault/trivault.conf"));
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    // The relative path set above is passed over in favour of .config in the home folder, which
    // can be checked only where HOME is set.
    if (home && *home) {
        EXPECT_EQ(SettingsFile::DefaultPath(), fs::path(home) / ".config/trivault/trivault.conf");
    }
    // The environment belongs to the whole process. A variable that was absent is removed again,
    // since being set to an empty text is not the same as being unset.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsKeyPath("", "Trivault", "1.0"), "software\\Kestrova\\Trivault\\1.0");
}

}  // namespace
