#pragma once

// The binary interface of TrivaultExt.so: what a host that dlopen()s the module sees. The
// module is a small in-process object server: counted objects, a class factory per class id,
// and the context-menu handler's calls. Nothing here throws; every call answers with a
// result code (0 success, 1 the "false" success, negative a failure).

#include <cstddef>
#include <cstdint>

namespace shellext {

using Result = int32_t;

constexpr Result kOk = 0;
constexpr Result kFalse = 1;
constexpr Result kFail = int32_t(0x80004005u);
constexpr Result kNoInterface = int32_t(0x80004002u);
constexpr Result kPointer = int32_t(0x80004003u);
constexpr Result kOutOfMemory = int32_t(0x8007000Eu);
constexpr Result kInvalidArgument = int32_t(0x80070057u);
constexpr Result kAccessDenied = int32_t(0x80070005u);
constexpr Result kNoAggregation = int32_t(0x80040110u);
constexpr Result kClassNotAvailable = int32_t(0x80040111u);

// A 128-bit class or interface id, laid out as the usual four fields.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

// The context-menu handler's class id: {8C4E2A71-3B5D-4F09-A6E2-71D0C59B3E14}. Fixed: the
// program's configuration checks the key store for it.
constexpr Guid kClsidCtxMenuHandler = {
    0x8C4E2A71, 0x3B5D, 0x4F09, {0xA6, 0xE2, 0x71, 0xD0, 0xC5, 0x9B, 0x3E, 0x14}};

constexpr Guid kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr Guid kIidClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The two handler interfaces are this module's own (their calls differ from any other
// system's), so they have ids of their own.
constexpr Guid kIidShellExtInit = {
    0x8C4E2A72, 0x3B5D, 0x4F09, {0xA6, 0xE2, 0x71, 0xD0, 0xC5, 0x9B, 0x3E, 0x14}};
constexpr Guid kIidContextMenu = {
    0x8C4E2A73, 0x3B5D, 0x4F09, {0xA6, 0xE2, 0x71, 0xD0, 0xC5, 0x9B, 0x3E, 0x14}};

// Every object of the module. A new object starts with one reference, owned by whoever
// received it; Release() of the last reference destroys it.
class IUnknown {
public:
    virtual Result QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // objects go through Release(), never delete
};

class IClassFactory : public IUnknown {
public:
    // `outer` must be null: the module's objects are not aggregated (kNoAggregation).
    virtual Result CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    // Keeps the module loaded (DllCanUnloadNow answers kFalse) while locked.
    virtual Result LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

class IShellExtInit : public IUnknown {
public:
    // The selection the menu is for: `files` (full paths in order, `count` of them) or null
    // when the host has no file list. `folder` and `typeKey` may be null. The handler copies
    // what it keeps.
    virtual Result Initialize(const char* folder, const char* const* files, size_t count,
                              const char* typeKey) = 0;

protected:
    ~IShellExtInit() = default;
};

// One entry the handler adds to a host's menu.
struct MenuItemInfo {
    uint32_t commandId;
    const char* text;  // valid during the InsertItem call only
    uint32_t picture;  // 101 the open picture, 102 the add picture
    uintptr_t data;    // the item's position in the handler's list
    bool ownerDraw;    // never set: no host here draws items for a handler
};

// The host's menu, borrowed for one QueryContextMenu call.
class IMenu {
public:
    // Inserts an item at `position`; false when the host could not.
    virtual bool InsertItem(uint32_t position, const MenuItemInfo& item) = 0;

protected:
    ~IMenu() = default;
};

constexpr uint32_t kCmfVerbsOnly = 2;
constexpr uint32_t kGcsVerbA = 0;
constexpr uint32_t kGcsHelpTextA = 1;

// Which command to run: by its text verb (not supported: the handler answers kFalse) or by its
// offset from the first command id.
struct CommandInvocation {
    const char* verb;  // null when `offset` names the command
    uint32_t offset;
};

class IContextMenu : public IUnknown {
public:
    // Adds the entries for the selection at `index` of `menu`, with command ids from
    // `firstId` up to `lastId`. Answers the number of entries added.
    virtual Result QueryContextMenu(IMenu* menu, uint32_t index, uint32_t firstId, uint32_t lastId,
                                    uint32_t flags) = 0;
    // Copies the help text of the entry at `offset` into `buffer` (cut to `size` with its
    // terminating zero) for kGcsHelpTextA. kFalse for an offset past the entries.
    virtual Result GetCommandString(uint32_t offset, uint32_t kind, uint32_t* reserved,
                                    char* buffer, uint32_t size) = 0;
    // Hands the selection to the program for the chosen entry.
    virtual Result InvokeCommand(const CommandInvocation& command) = 0;

protected:
    ~IContextMenu() = default;
};

}  // namespace shellext

// The module's entry points. They answer with C `long` so that a caller declaring either a
// 32-bit result or a `long` one reads the same (sign-extended) value.
extern "C" {
long DllCanUnloadNow(void);
long DllGetClassObject(const shellext::Guid& clsid, const shellext::Guid& iid, void** out);
long DllRegisterServer(void);
long DllUnregisterServer(void);
}
