#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Module.h"
#include "shellext/TrivaultExt.h"

namespace shellext {

// The commands, which are also the numbers of their menu texts; help texts are command + 100.
constexpr uint32_t kCmdOpen = 101;
constexpr uint32_t kCmdAdd = 102;
constexpr uint32_t kCmdAddTo = 103;

struct MenuItem {
    uint32_t command;
    uint32_t picture;
    std::string folder;   // the first file's folder, with its trailing '/'
    std::string archive;  // the archive's file name for kCmdAddTo, else empty
};

// The entries a selection gets: one .vnx file opens, .stl files are added (to the program, or
// to an archive named after the one file or after the folder of several); anything else gets
// none.
std::vector<MenuItem> MenuItemsFor(const std::vector<std::string>& files);

// The menu text and the help text of an item, "%1" replaced by its archive name.
std::string MenuText(const MenuItem& item);
std::string HelpText(const MenuItem& item);

// The file manager's context-menu handler for .stl and .vnx files. It works out the entries in
// QueryContextMenu and, when one is chosen, hands the selection to the program through its
// automation object.
class CtxMenuHandler final : public IShellExtInit, public IContextMenu {
public:
    Result QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    Result Initialize(const char* folder, const char* const* files, size_t count,
                      const char* typeKey) override;
    Result QueryContextMenu(IMenu* menu, uint32_t index, uint32_t firstId, uint32_t lastId,
                            uint32_t flags) override;
    Result GetCommandString(uint32_t offset, uint32_t kind, uint32_t* reserved, char* buffer,
                            uint32_t size) override;
    Result InvokeCommand(const CommandInvocation& command) override;

private:
    ~CtxMenuHandler() = default;

    RefCount m_refs;
    std::optional<std::vector<std::string>> m_files;  // absent: the host gave no file list
    std::vector<MenuItem> m_items;
};

}  // namespace shellext
