/*
 * Checks a key store that behaves like a registry but lives in files under a temporary folder.
 * Values are written through one RegistryKey and mostly read back through another on the same
 * store, so what is compared has passed through the files. Besides the stored values, the tests
 * fix what Result reports after a failure, which deletions are refused, and that reading or
 * probing a key does not create it.
 */
#include "app/RegistryKey.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using Root = RegistryKey::Root;

namespace {

// Each test has a store folder of its own, so keys left by one are not seen by another.
class RegistryKeyTest : public ::testing::Test {
protected:
    // Makes a new object at each call; what two of them share is the store folder alone.
    RegistryKey Key(std::string_view path, Root root = Root::kLocalMachine) {
        return RegistryKey(root, path, store);
    }
    // The false asks for opening without creating, otherwise the probe would make the very key it
    // looks for.
    bool KeyExists(std::string_view path, Root root = Root::kLocalMachine) {
        return Key(path, root).Open(root, path, false);
    }

    testsupport::TempFolder temp{"registry"};
    fs::path store = temp.Path();
};

TEST_F(RegistryKeyTest, KeepsEachValueFormForAnotherObjectWithNamesComparedWithoutCase) {
    // Holds a line break, "=", "%", a control byte and UTF-8, which a text format could mistake
    // for its own separators or escapes.
    const std::string awkward = "line one\r\nname=value 100% \x01 caf\xc3\xa9";
    // Starts with a zero byte, so the length has to come from the stored size and not from a
    // terminator.
    const std::array<uint8_t, 5> bytes = {0, 0xff, '\n', '=', '%'};
    {
        // The block ends this object before the reading starts, so the values below come from the
        // store.
        RegistryKey key = Key("software\\Kestrova\\Trivault\\1.0");
        ASSERT_TRUE(key.SetString("LastOpenFolder", "/home/u/parts"));
        ASSERT_TRUE(key.SetString("odd\nname=", awkward));
        ASSERT_TRUE(key.SetNumber("Register", -5));
        ASSERT_TRUE(key.SetBinary("MainFramePos", bytes.data(), bytes.size()));
        ASSERT_TRUE(key.SetString("", "the default value"));
    }
    // Another case, and extra backslashes in front, in the middle and at the end, still lead to
    // the same key. KeyPath, checked below, drops the empty parts but keeps the case as given
    // here.
    RegistryKey key = Key("\\SOFTWARE\\\\kestrova\\TRIVAULT\\1.0\\");
    EXPECT_EQ(key.GetString("lastopenfolder", "-"), "/home/u/parts");
    EXPECT_EQ(key.GetString("ODD\nNAME=", "-"), awkward);
    EXPECT_EQ(key.GetNumber("register", 1), -5);
    EXPECT_EQ(key.GetString("register", "-"), "-5");  // numbers are kept as text
    std::array<uint8_t, 5> read{};
    EXPECT_TRUE(key.GetBinary("mainframepos", read.data(), read.size()));
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(key.GetString("", "-"), "the default value");
    EXPECT_EQ(key.KeyPath(), "SOFTWARE\\kestrova\\TRIVAULT\\1.0");
    // The store leaves no temporary files behind.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(store))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(RegistryKeyTest, GetNumberAcceptsOnlyAWholeDecimalNumberInRange) {
    struct Case {
        const char* text;
        int32_t expected;
        int32_t result;
    };
    const int32_t wrong = RegistryKey::kResultWrongType;
    // Leading blanks and a plus sign are accepted, a trailing blank is not. 2147483648 is one
    // above INT32_MAX and is refused instead of being wrapped or cut to the limit. Refused texts
    // yield the caller's default, 99, with the wrong-type result.
    const Case cases[] = {
        {"1", 1, 0},
        {"-5", -5, 0},
        {"  +7", 7, 0},
        {"-2147483648", INT32_MIN, 0},
        {"2147483647", INT32_MAX, 0},
        {"", 99, wrong},
        {"1x", 99, wrong},
        {"2147483648", 99, wrong},
        {"-", 99, wrong},
        {"1 ", 99, wrong},
        {"0x10", 99, wrong},
    };
    RegistryKey key = Key("software\\test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(key.SetString("n", c.text));
        EXPECT_EQ(key.GetNumber("n", 99), c.expected);
        EXPECT_EQ(key.Result(), c.result);
    }
    // A value of the registry's number type is not a setting's number: the default applies.
    ASSERT_TRUE(key.SetDword("Register", 0));
    // The stored 0 does not come through: the default 1 does, so a switch kept in that type has no
    // effect.
    EXPECT_EQ(key.GetNumber("Register", 1), 1);
    EXPECT_EQ(key.Result(), wrong);
    EXPECT_EQ(key.GetNumber("absent", 3), 3);
}

TEST_F(RegistryKeyTest, GetBinaryWantsTheExactSizeAndOtherwiseLeavesTheBuffer) {
    RegistryKey key = Key("software\\test");
    std::array<uint8_t, 17> stored;
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(i + 1);
    ASSERT_TRUE(key.SetBinary("MainFramePos", stored.data(), stored.size()));
    ASSERT_TRUE(key.SetString("Text", "17 bytes of text"));
    // One byte less and one byte more than the 17 stored; the buffer of 18 has room for either.
    for (size_t size : {16u, 18u}) {
        std::array<uint8_t, 18> buffer;
        // The stored bytes begin with 1, so a copy made before the size check would show in the
        // first byte.
        buffer.fill(0xAA);
        EXPECT_FALSE(key.GetBinary("MainFramePos", buffer.data(), size)) << size;
        EXPECT_EQ(key.Result(), RegistryKey::kResultWrongBinary);
        EXPECT_EQ(buffer[0], 0xAA);
    }
    std::array<uint8_t, 17> buffer{};
    // The text has 16 characters, 17 with a terminator. Its size could thus pass for the right
    // one, and the kind of value has to decide.
    EXPECT_FALSE(key.GetBinary("Text", buffer.data(), buffer.size()));
    EXPECT_FALSE(key.GetBinary("absent", buffer.data(), buffer.size()));
    EXPECT_TRUE(key.GetBinary("MainFramePos", buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, stored);
}

TEST_F(RegistryKeyTest, SetStringIfChangedWritesOnlyARealChangeAndEmptyRemoves) {
    RegistryKey key = Key("software\\test");
    ASSERT_TRUE(key.SetString("Folder", "/Home/Parts"));
    // Ties the test to the layout on disk: a folder for the root, one for each part of the path,
    // and the values in a file named %key.
    const fs::path file = store / "HKLM" / "software" / "test" / "%key";
    const auto before = fs::last_write_time(file);
    // A difference in case alone counts as no change, so the old spelling stays and the file is
    // not touched.
    EXPECT_TRUE(key.SetStringIfChanged("Folder", "/home/parts"));
    EXPECT_EQ(key.GetString("Folder", ""), "/Home/Parts");
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_TRUE(key.SetStringIfChanged("Folder", "/other"));
    EXPECT_EQ(key.GetString("Folder", ""), "/other");
    // An empty text removes the value, which is why the next read returns its fallback and not an
    // empty string.
    EXPECT_TRUE(key.SetStringIfChanged("Folder", ""));
    EXPECT_EQ(key.GetString("Folder", "gone"), "gone");
    EXPECT_TRUE(key.DeleteValue("Folder"));  // deleting what is not there succeeds
}

// These four keys hold the registrations of other classes too, so deleting one whole would reach
// far beyond a single program.
TEST_F(RegistryKeyTest, DeleteKeyTreeNeverRemovesTheRootsOfClassRegistration) {
    const char* guid = "{6B0A3C1E-1111-4D2A-9C3B-0123456789AB}";
    for (const char* top : {"CLSID", "AppID", "TypeLib", "Interface"}) {
        RegistryKey sub =
            Key(std::string(top) + "\\" + guid + "\\LocalServer32", Root::kClassesRoot);
        ASSERT_TRUE(sub.SetString("", "/usr/bin/trivault"));
    }
    RegistryKey root = Key("", Root::kClassesRoot);
    for (const char* name : {"CLSID", "clsid", "AppID", "TYPELIB", "Interface"}) {
        SCOPED_TRACE(name);
        // Both routes are refused, in any case of the name: deleting the key by name from the root
        // above, and opening it and deleting the tree at an empty path, which means the key
        // itself.
        EXPECT_FALSE(root.DeleteKeyTree(name));
        EXPECT_FALSE(Key(name, Root::kClassesRoot).DeleteKeyTree(""));
        EXPECT_TRUE(
            KeyExists(std::string(name) + "\\" + guid + "\\LocalServer32", Root::kClassesRoot));
    }
    // One level further down the deletion is allowed. CLSID has no subkeys left after it and must
    // still exist.
    EXPECT_TRUE(root.DeleteKeyTree(std::string("CLSID\\") + guid));
    EXPECT_FALSE(KeyExists(std::string("CLSID\\") + guid, Root::kClassesRoot));
    EXPECT_TRUE(KeyExists("CLSID", Root::kClassesRoot));
    // A missing key makes this fail, unlike DeleteValue, which succeeds when there is nothing to
    // delete.
    EXPECT_FALSE(root.DeleteKeyTree("NotThere"));
}

TEST_F(RegistryKeyTest, SubkeysAreListedAsCreatedAndOnlyAChildlessKeyIsDeleted) {
    // The slash in the last name cannot be part of a file name, so the store has to encode it and
    // give it back unchanged.
    for (const char* name : {"Trivault.Application", ".stl", "beta", "Alpha", "a/b%c"})
        ASSERT_TRUE(Key(std::string("classes\\") + name).SetString("", "x"));
    ASSERT_TRUE(Key("classes\\beta\\child").SetString("v", "1"));
    RegistryKey classes = Key("classes");
    std::vector<std::string> names;
    ASSERT_TRUE(classes.EnumSubkeys(names));
    // Sorted without regard to case but returned as spelled at creation. Comparing bytes would put
    // "Alpha" before "a/b%c".
    EXPECT_EQ(names,
              (std::vector<std::string>{".stl", "a/b%c", "Alpha", "beta", "Trivault.Application"}));
    // Refused because beta has a child; DeleteKeyTree below takes both, with the name in another
    // case.
    EXPECT_FALSE(classes.DeleteKey("beta"));
    EXPECT_TRUE(classes.DeleteKey("a/b%c"));
    EXPECT_TRUE(classes.DeleteKeyTree("BETA"));
    // The list still holds the earlier names, so this also shows that EnumSubkeys replaces its
    // content instead of appending.
    ASSERT_TRUE(classes.EnumSubkeys(names));
    EXPECT_EQ(names, (std::vector<std::string>{".stl", "Alpha", "Trivault.Application"}));
}

TEST_F(RegistryKeyTest, ReadsNeverCreateAndAKeyWithoutRootFailsEverything) {
    RegistryKey missing = Key("software\\nobody");
    EXPECT_EQ(missing.GetString("x", "fallback"), "fallback");
    EXPECT_EQ(missing.GetNumber("x", 4), 4);
    std::vector<std::string> names;
    EXPECT_FALSE(missing.EnumSubkeys(names));
    // Looks at the disk directly: the failed reads left no folder behind.
    EXPECT_FALSE(fs::exists(store / "HKLM" / "software" / "nobody"));

    RegistryKey rootless = Key("software\\test", Root::kNone);
    EXPECT_FALSE(rootless.SetString("x", "y"));
    EXPECT_EQ(rootless.Result(), RegistryKey::kResultNoKey);

    RegistryKey key = Key("software\\test");
    ASSERT_TRUE(key.Open(Root::kLocalMachine, "software\\test", true));
    EXPECT_EQ(key.Result(), RegistryKey::kResultOk);
    key.Close();
    // Closing resets the result, so an earlier success cannot be taken for the state of a closed
    // key.
    EXPECT_EQ(key.Result(), RegistryKey::kResultNoKey);
}

}  // namespace
