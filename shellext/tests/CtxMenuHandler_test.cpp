/*
 * Checks which entries the handler adds to a menu for a given selection, what it answers for their
 * help texts and commands, and when the module may be unloaded. A table of selections goes through
 * one loop that compares every recorded field; the tests after it take single edge cases such as a
 * missing file list, a narrow range of command ids or a short buffer. The last test leaves the
 * menu aside and calls the module's entry points directly, taking and releasing references in a
 * fixed order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using namespace shellext;
using shxtest::Handler;
using shxtest::RecordingMenu;

namespace {

struct Entry {
    std::string text;
    std::string help;
    uint32_t picture;
};

struct MenuCase {
    const char* why;
    std::vector<std::string> files;
    uint32_t flags;
    std::vector<Entry> entries;
};

const Entry kAdd{"Add to Trivault", "Create VNX file based on selection", 102};
const Entry kOpen{"Open in Trivault", "Open file In TRIVAULT", 101};
// The archive name goes into both texts: "part.vnx" gives the entry "Add to part.vnx" and the help
// "Add selected mesh files to part.vnx file".
Entry AddTo(const std::string& archive) {
    return {"Add to " + archive, "Add selected mesh files to " + archive + " file", 102};
}

// Entries are listed in menu order, which is also their command offset. One mesh file names the
// archive after itself (part.STL gives part.vnx), several take their folder's name, and a leading
// dot is dropped (.parts gives parts.vnx). Where no name is left, as for /data/.stl or two files
// in the root, only the first entry remains.
const MenuCase kMenuCases[] = {
    {"one STL file, extension in capitals", {"/data/parts/part.STL"}, 0, {kAdd, AddTo("part.vnx")}},
    {"two STL files take the folder's name",
     {"/data/parts/a.stl", "/data/parts/b.stl"},
     0,
     {kAdd, AddTo("parts.vnx")}},
    {"three STL files take the folder's name",
     {"/data/parts/a.stl", "/data/parts/b.Stl", "/data/parts/c.stl"},
     0,
     {kAdd, AddTo("parts.vnx")}},
    {"a folder name is taken whole, dots and all",
     {"/data/v1.2/a.stl", "/data/v1.2/b.stl"},
     0,
     {kAdd, AddTo("v1.2.vnx")}},
    {"a hidden folder gives a visible name",
     {"/data/.parts/a.stl", "/data/.parts/b.stl"},
     0,
     {kAdd, AddTo("parts.vnx")}},
    {"a hidden file gives a visible name", {"/data/.gear.stl"}, 0, {kAdd, AddTo("gear.vnx")}},
    {"a file called only .stl has no name to give", {"/data/.stl"}, 0, {kAdd}},
    {"a name that is not UTF-8 gets nothing",
     {"/data/parts/a.stl", "/data/parts/caf\xe9.stl"},
     0,
     {}},
    {"a folder that is not UTF-8 gets nothing", {"/data/\xff\xfe/part.vnx"}, 0, {}},
    {"two STL files in the root have no archive name", {"/a.stl", "/b.stl"}, 0, {kAdd}},
    {"one STL file in the root is named after itself", {"/a.stl"}, 0, {kAdd, AddTo("a.vnx")}},
    {"OBJ, PLY and 3MF files are added as STL files are",
     {"/data/kit/a.obj", "/data/kit/b.PLY", "/data/kit/c.3mf", "/data/kit/d.stl"},
     0,
     {kAdd, AddTo("kit.vnx")}},
    {"one VNX file opens", {"/data/parts/parts.VNX"}, 0, {kOpen}},
    {"two VNX files get nothing", {"/data/a.vnx", "/data/b.vnx"}, 0, {}},
    {"VNX then STL get nothing", {"/data/a.vnx", "/data/b.stl"}, 0, {}},
    {"STL then VNX get nothing", {"/data/a.stl", "/data/b.vnx"}, 0, {}},
    {"a third file of another kind spoils the selection",
     {"/data/a.stl", "/data/b.stl", "/data/notes.txt"},
     0,
     {}},
    {"no extension gets nothing", {"/data/model"}, 0, {}},
    {"a dot in a folder name is no extension", {"/data/old.stl/model"}, 0, {}},
    {"verbs only adds nothing", {"/data/parts/part.stl"}, kCmfVerbsOnly, {}},
    {"an empty file list gets nothing", {}, 0, {}},
};

}  // namespace

TEST(CtxMenuHandler, OffersTheEntriesOfTheSelectionWithTheirHelpTexts) {
    // Two different starting values keep the numbers apart: the second entry must have position 6,
    // command id 41 and data 1, so a mix-up between them cannot pass.
    constexpr uint32_t kIndex = 5, kFirst = 40;
    for (const MenuCase& c : kMenuCases) {
        SCOPED_TRACE(c.why);
        Handler handler(c.files);
        RecordingMenu menu;
        EXPECT_EQ(handler->QueryContextMenu(&menu, kIndex, kFirst, kFirst + 20, c.flags),
                  Result(c.entries.size()));
        // The loop below indexes the recorded items by the expected count, so a difference in size
        // has to end the test here.
        ASSERT_EQ(menu.items.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const shxtest::RecordedItem& item = menu.items[i];
            EXPECT_EQ(item.text, c.entries[i].text);
            EXPECT_EQ(item.picture, c.entries[i].picture);
            EXPECT_EQ(item.position, kIndex + i);
            EXPECT_EQ(item.commandId, kFirst + i);
            EXPECT_EQ(item.data, i);
            char help[256];
            // The help text is asked for by the entry's offset from 0, not by its command id,
            // which starts at kFirst.
            EXPECT_EQ(
                handler->GetCommandString(uint32_t(i), kGcsHelpTextA, nullptr, help, sizeof help),
                kOk);
            EXPECT_EQ(help, c.entries[i].help);
        }
    }
}

TEST(CtxMenuHandler, WithoutAFileListAddsNothingAndAnswersOne) {
    // No file list at all differs from an empty one: the empty list in the table answers 0, this
    // answers 1, and neither adds an entry. The 1 is therefore no count of entries here.
    Handler handler(std::nullopt);
    RecordingMenu menu;
    EXPECT_EQ(handler->QueryContextMenu(&menu, 0, 1, 100, 0), 1);
    EXPECT_TRUE(menu.items.empty());
    EXPECT_EQ(handler->InvokeCommand({nullptr, 0}), kFalse);
}

TEST(CtxMenuHandler, UsesOnlyTheCommandIdsTheHostSetAside) {
    Handler handler(std::vector<std::string>{"/data/part.stl"});
    RecordingMenu menu;
    // First and last id are both 7, and the last one counts as usable, which leaves room for one
    // entry. This file would otherwise get two, so the second is dropped and the answer is 1.
    EXPECT_EQ(handler->QueryContextMenu(&menu, 0, 7, 7, 0), 1);
    ASSERT_EQ(menu.items.size(), 1u);
    EXPECT_EQ(menu.items[0].commandId, 7u);
}

TEST(CtxMenuHandler, CommandStringsAreCutToTheBufferAndOnlyForEntriesThatExist) {
    Handler handler(std::vector<std::string>{"/data/parts/part.stl"});
    RecordingMenu menu;
    ASSERT_EQ(handler->QueryContextMenu(&menu, 0, 0, 10, 0), 2);

    char small[8];
    EXPECT_EQ(handler->GetCommandString(1, kGcsHelpTextA, nullptr, small, sizeof small), kOk);
    // Eight bytes hold seven characters and the closing zero, so "Add selected mesh files..." ends
    // after "Add sel".
    EXPECT_STREQ(small, "Add sel");

    char untouched[4] = "xyz";
    // Asking for a verb is answered with kOk, yet nothing is written to the buffer.
    EXPECT_EQ(handler->GetCommandString(0, kGcsVerbA, nullptr, untouched, sizeof untouched), kOk);
    EXPECT_STREQ(untouched, "xyz");
    // The two entries have offsets 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(handler->GetCommandString(2, kGcsHelpTextA, nullptr, small, sizeof small), kFalse);
}

TEST(CtxMenuHandler, RefusesTextVerbsAndOffsetsPastTheEntries) {
    Handler handler(std::vector<std::string>{"/data/parts/part.vnx"});
    RecordingMenu menu;
    ASSERT_EQ(handler->QueryContextMenu(&menu, 0, 0, 10, 0), 1);
    // Offset 0 is valid for this selection, so it is the text verb alone that causes the refusal.
    EXPECT_EQ(handler->InvokeCommand({"open", 0}), kFalse);
    EXPECT_EQ(handler->InvokeCommand({nullptr, 1}), kFalse);
}

TEST(TrivaultExtModule, HandsOutOnlyItsOwnClassAndUnloadsOnlyWhenNothingIsInUse) {
    const shxtest::Module& m = shxtest::TheModule();
    ASSERT_NE(m.getClassObject, nullptr);
    // Starts as something other than null, so that the check after the refused call proves the
    // pointer was cleared.
    void* out = reinterpret_cast<void*>(1);
    const Guid unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(m.getClassObject(unknown, kIidClassFactory, &out), kClassNotAvailable);
    EXPECT_EQ(out, nullptr);
    // The class is the right one, but this entry point hands out its factory; the menu interface
    // has to be asked of the factory.
    EXPECT_EQ(m.getClassObject(kClsidCtxMenuHandler, kIidContextMenu, &out), kNoInterface);
    // The refused requests must not have left anything counted as in use.
    EXPECT_EQ(m.canUnloadNow(), kOk);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(m.getClassObject(kClsidCtxMenuHandler, kIidClassFactory,
                               reinterpret_cast<void**>(&factory)),
              kOk);
    EXPECT_EQ(m.canUnloadNow(), kFalse);
    IUnknown* outer = factory;
    // Any outer object that is not null asks for aggregation; the factory serves as one only
    // because it is at hand.
    EXPECT_EQ(factory->CreateInstance(outer, kIidUnknown, &out), kNoAggregation);
    IContextMenu* menu = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidContextMenu, reinterpret_cast<void**>(&menu)),
              kOk);
    // The lock is taken before the factory is released, so factory, handler and lock can be
    // dropped one at a time, and the module must stay loaded until the last of them is gone.
    EXPECT_EQ(factory->LockServer(true), kOk);
    factory->Release();
    EXPECT_EQ(m.canUnloadNow(), kFalse);  // the handler and the lock remain
    menu->Release();
    EXPECT_EQ(m.canUnloadNow(), kFalse);  // the lock remains
    // A factory is needed to unlock; it is itself in use until released.
    ASSERT_EQ(
        m.getClassObject(kClsidCtxMenuHandler, kIidUnknown, reinterpret_cast<void**>(&factory)),
        kOk);
    // Undoes the lock taken through the first factory, which has been released since: the lock
    // counts for the module and not for the factory object it was set through.
    factory->LockServer(false);
    factory->Release();
    EXPECT_EQ(m.canUnloadNow(), kOk);
}
