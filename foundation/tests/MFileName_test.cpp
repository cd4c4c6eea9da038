/*
 * Checks how a path is split into drive, folder, name and extension, and how GetFullPath joins the
 * parts again. The first tests parse a path and compare the parts, the later ones change single
 * parts through the setters and look at the joined result. Length limits and character filtering
 * are covered too, and the last test uses the joined path on a real file in a temporary folder.
 */
#include "foundation/MFileName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/TempFolder.h"

TEST(MFileName, SplitsPathsAndJoinsThemBack) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* extension;
    };
    // The folder keeps its trailing slash, so joining gives back the exact input, doubled slashes
    // included. The extension starts at the last dot after the last slash: "a.b.c" gives "a.b" and
    // ".c". A lone "." counts as a folder, not as an empty extension.
    const Case kCases[] = {
        {"a.b.c", "", "a.b", ".c"},
        {"x..", "", "x..", ""},  // a dot after a dot is no extension
        {"archive", "", "archive", ""},
        {"../x", "../", "x", ""},
        {"/parts/gear.stl", "/parts/", "gear", ".stl"},
        {"dir/a.stl", "dir/", "a", ".stl"},  // stays relative
        {"a.b/c", "a.b/", "c", ""},          // a dot in the folder is not the extension
        {"dir/.hidden", "dir/", "", ".hidden"},
        {"//srv//x.y", "//srv//", "x", ".y"},
        {".", ".", "", ""},
        {"/", "/", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        MFileName n(c.path);
        EXPECT_EQ(n.Drive(), "");
        EXPECT_EQ(n.Folder(), c.folder);
        EXPECT_EQ(n.Name(), c.name);
        EXPECT_EQ(n.Extension(), c.extension);
        EXPECT_EQ(n.GetFullPath(), c.path);
    }
}

TEST(MFileName, ParsingClearsWhatWasThere) {
    MFileName n("/a/b.c");
    n.ParsePath("");
    EXPECT_EQ(n.GetFullPath(), "");
    n.ParsePath("/a/b.c");
    // A bare name has neither folder nor extension, so a part left from "/a/b.c" would show in the
    // joined path.
    n.ParsePath("name");
    EXPECT_EQ(n.GetFullPath(), "name");
}

TEST(MFileName, FolderOnlyKeepsTheWholePathAsFolder) {
    MFileName n("/tmp/x.y", true);
    EXPECT_EQ(n.Folder(), "/tmp/x.y");
    EXPECT_EQ(n.Name(), "");
    EXPECT_EQ(n.Extension(), "");
    n.SetName("f");
    n.SetExtension("tmp");
    // Joining adds the slash that this folder lacks, and the extension set as "tmp" gets its dot.
    EXPECT_EQ(n.GetFullPath(), "/tmp/x.y/f.tmp");
}

TEST(MFileName, SeparatorBeforeTheFolderOnlyAfterADrive) {
    MFileName n("dir/a.stl");
    n.SetDrive("C:");
    EXPECT_EQ(n.GetFullPath(), "C:/dir/a.stl");
    n.SetFolder("/dir");
    EXPECT_EQ(n.GetFullPath(), "C:/dir/a.stl");
    n.SetDrive("");
    EXPECT_EQ(n.GetFullPath(), "/dir/a.stl");
}

TEST(MFileName, RefusesToJoinPathsPastTheLimit) {
    MFileName n;
    n.SetFolder(std::string(MFileName::kMaxFullPath - 2, 'd'));
    n.SetName("n");
    EXPECT_EQ(n.GetFullPath().size(), MFileName::kMaxFullPath);  // folder, "/", name
    // One character past the limit gives an empty string, not a shortened path that could name
    // another file.
    n.SetName("nn");
    EXPECT_EQ(n.GetFullPath(), "");
}

TEST(MFileName, NamesAndExtensionsKeepOnlyAllowedCharacters) {
    struct Case {
        const char* given;
        size_t max;
        const char* name;
        const char* extension;
    };
    // Each byte outside the set becomes one space, so a two-byte UTF-8 letter leaves two. The dot
    // put before an extension does not count towards the maximum: "abcdef" with 3 gives ".abc". A
    // dot already given is not doubled.
    const Case kCases[] = {
        {"a:b*c", 100, "a b*c", ".a b*c"},
        {"&$%'-_@~!().?*", 100, "&$%'-_@~!().?*", ".&$%'-_@~!().?*"},
        {"a/b\\c d", 100, "a b c d", ".a b c d"},
        {"\xC3\xA9t\xC3\xA9", 100, "  t  ", ".  t  "},  // UTF-8 bytes are outside the set
        {"abcdef", 3, "abc", ".abc"},
        {".stl", 100, ".stl", ".stl"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.given);
        MFileName n;
        n.SetName(c.given, c.max);
        n.SetExtension(c.given, c.max);
        EXPECT_EQ(n.Name(), c.name);
        EXPECT_EQ(n.Extension(), c.extension);
    }
}

TEST(MFileName, ExistsAndDeleteWorkOnTheJoinedPath) {
    const testsupport::TempFolder dir("mfilename");
    MFileName n(dir.PathOf("part.stl"));
    EXPECT_FALSE(n.Exists());
    // The unnamed stream is destroyed at the end of this statement, so the file is closed before
    // it is looked for and deleted.
    std::ofstream(n.GetFullPath()) << "solid";
    EXPECT_TRUE(n.Exists());
    EXPECT_TRUE(n.Delete());
    EXPECT_FALSE(n.Exists());
    EXPECT_TRUE(n.Delete());  // already gone: still fine for tidying up
}
