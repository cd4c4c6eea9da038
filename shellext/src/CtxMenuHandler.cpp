/*
 * Turns a selection of files into context-menu entries and hands the selection to the program when
 * one is chosen. Initialize copies the paths into m_files, QueryContextMenu derives m_items from
 * them, and GetCommandString and InvokeCommand look entries up by their position in m_items. A
 * host has to call them in that order: before QueryContextMenu every offset is out of range and
 * gets kFalse.
 */
#include "CtxMenuHandler.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "AutomationClient.h"
#include "DesktopMessage.h"
#include "Guarded.h"

namespace shellext {
namespace {

// Folds only A to Z, so the result does not depend on the locale. The sizes are compared first
// because std::equal takes its length from a and would read past a shorter b.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// The result is a view into the caller's string, which must outlive it. A path ending in '/' gives
// an empty name.
std::string_view NamePart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Looked for in the last component only, so a dot in a folder name is no extension.
std::string_view Extension(std::string_view path) {
    const std::string_view name = NamePart(path);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Cuts at the last dot: "a.b.stl" gives "a.b", ".stl" gives an empty title, and a name without a
// dot stays whole because rfind returns npos.
std::string_view Title(std::string_view path) {
    const std::string_view name = NamePart(path);
    return name.substr(0, name.rfind('.'));
}

// An archive named after a hidden file or folder would be hidden itself: the leading dots go.
// Empty when nothing is left.
std::string ArchiveName(std::string_view title) {
    // With nothing but dots the search returns npos; min turns that into the full length, since
    // remove_prefix must not exceed the size. "..a" becomes "a.vnx".
    title.remove_prefix(std::min(title.find_first_not_of('.'), title.size()));
    return title.empty() ? std::string() : std::string(title) + ".vnx";
}

// The mesh files the program adds (this module shares no code with it, so it names them).
bool IsMeshFile(std::string_view path) {
    const std::string_view extension = Extension(path);
    for (const char* mesh : {"stl", "obj", "ply", "3mf"})
        if (EqualNoCase(extension, mesh)) return true;
    return false;
}

std::string Folder(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ReplaceArgument(std::string text, const std::string& argument) {
    // The search resumes behind the inserted text, so an archive name that itself contains "%1" is
    // not expanded again, which would never end.
    for (size_t at = text.find("%1"); at != std::string::npos;
         at = text.find("%1", at + argument.size()))
        text.replace(at, 2, argument);
    return text;
}

// Hands the selection to a program instance of its own (each automation object is one).
Result SendToProgram(const MenuItem& item, const std::vector<std::string>& files) {
    AutomationClient app;
    if (!app.Create()) {
        ShowMessage("Can not start Trivault application");
        return kFail;
    }
    app.SetVisible(true);
    const bool sent = item.command == kCmdAddTo
                          ? app.AddToFile(files, item.folder + item.archive, item.folder)
                          : app.HandleFiles(files, item.folder);
    if (!sent) ShowMessage("Can not send files to Trivault application");
    app.Release();
    return kOk;
}

}  // namespace

std::vector<MenuItem> MenuItemsFor(const std::vector<std::string>& files) {
    // An empty list fits no entry (there would be nothing to hand over), and neither does one
    // that the bus cannot carry to the program.
    if (files.empty() || !std::all_of(files.begin(), files.end(), IsBusString)) return {};
    // add is withdrawn by the first file that is not a mesh, so a mixed selection gets no entries.
    // A single .vnx file sets open and loses add in the loop.
    bool open = false, add = true;
    std::string folder, archive;
    if (files.size() == 1 && EqualNoCase(Extension(files[0]), "vnx")) {
        open = true;
        folder = Folder(files[0]);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (!IsMeshFile(files[i])) {
            add = false;
            break;
        }
        // The file /m/a.stl alone proposes "a.vnx"; a second mesh file changes that to "m.vnx",
        // after the first file's folder. Later files are only checked for their type, and their
        // own folders are not looked at.
        if (i == 0) {
            folder = Folder(files[0]);
            archive = ArchiveName(Title(files[0]));
        } else if (i == 1) {
            // Several files are archived under their folder's whole name (a dot in it is no
            // extension); the root has none.
            std::string_view dir = folder;
            if (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
            archive = dir.empty() ? std::string() : ArchiveName(NamePart(dir));
        }
    }
    std::vector<MenuItem> items;
    if (open) items.push_back({kCmdOpen, 101, folder, {}});
    if (add) {
        items.push_back({kCmdAdd, 102, folder, {}});
        // Left out when no usable name remains, as for a lone ".stl" or several files directly in
        // the root; kCmdAdd is still offered.
        if (!archive.empty()) items.push_back({kCmdAddTo, 102, folder, archive});
    }
    return items;
}

namespace {

struct CommandTexts {
    uint32_t command;
    const char* menu;
    const char* help;
};

constexpr CommandTexts kTexts[] = {
    {kCmdOpen, "Open in Trivault", "Open file In TRIVAULT"},
    {kCmdAdd, "Add to Trivault", "Create VNX file based on selection"},
    {kCmdAddTo, "Add to %1", "Add selected mesh files to %1 file"},
};

const CommandTexts* TextsOf(uint32_t command) {
    for (const CommandTexts& t : kTexts)
        if (t.command == command) return &t;
    return nullptr;
}

}  // namespace

std::string MenuText(const MenuItem& item) {
    const CommandTexts* t = TextsOf(item.command);
    return t ? ReplaceArgument(t->menu, item.archive) : std::string();
}

std::string HelpText(const MenuItem& item) {
    const CommandTexts* t = TextsOf(item.command);
    return t ? ReplaceArgument(t->help, item.archive) : std::string();
}

// The two bases are separate subobjects, so the cast has to match the interface asked for.
// kIidUnknown is answered through IShellExtInit each time, which gives the object one identity.
Result CtxMenuHandler::QueryInterface(const Guid& iid, void** out) {
    if (!out) return kPointer;
    if (iid == kIidUnknown || iid == kIidShellExtInit)
        *out = static_cast<IShellExtInit*>(this);
    else if (iid == kIidContextMenu)
        *out = static_cast<IContextMenu*>(this);
    else {
        *out = nullptr;
        return kNoInterface;
    }
    AddRef();
    return kOk;
}

uint32_t CtxMenuHandler::AddRef() { return m_refs.Add(); }

uint32_t CtxMenuHandler::Release() {
    const uint32_t left = m_refs.Drop();
    if (left == 0) delete this;
    return left;
}

Result CtxMenuHandler::Initialize(const char*, const char* const* files, size_t count,
                                  const char*) {
    return Guarded("Initialize", [&] {
        // Cleared first and set only after the whole list has been copied, so a null path or an
        // exception leaves no selection, neither the old one nor part of the new.
        m_files.reset();
        // The entries belong to the selection they were worked out for.
        m_items.clear();
        if (!files) return kOk;
        std::vector<std::string> list;
        list.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            if (!files[i]) return kInvalidArgument;
            list.emplace_back(files[i]);
        }
        m_files = std::move(list);
        return kOk;
    });
}

Result CtxMenuHandler::QueryContextMenu(IMenu* menu, uint32_t index, uint32_t firstId,
                                        uint32_t lastId, uint32_t flags) {
    return Guarded("QueryContextMenu", [&]() -> Result {
        if (flags & kCmfVerbsOnly) return 0;
        if (!m_files) return 1;
        if (!menu) return kPointer;
        m_items = MenuItemsFor(*m_files);
        uint32_t inserted = 0;
        // In the range check firstId > lastId comes first because the unsigned difference would
        // wrap. Ids 10 to 11 leave room for i = 0 and 1.
        for (size_t i = 0; i < m_items.size(); ++i) {
            // Only the ids the host set aside for this handler are used.
            if (firstId > lastId || i > lastId - firstId) break;
            const std::string text = MenuText(m_items[i]);
            // The id carries i, not the insertion count, so id minus firstId still finds the entry
            // in m_items when the menu refused an earlier one.
            const MenuItemInfo info{firstId + uint32_t(i), text.c_str(), m_items[i].picture, i,
                                    false};
            if (menu->InsertItem(index + inserted, info)) ++inserted;
        }
        return Result(inserted);
    });
}

Result CtxMenuHandler::GetCommandString(uint32_t offset, uint32_t kind, uint32_t*, char* buffer,
                                        uint32_t size) {
    return Guarded("GetCommandString", [&] {
        if (offset >= m_items.size()) return kFalse;
        if (kind == kGcsHelpTextA && buffer && size > 0) {
            const std::string help = HelpText(m_items[offset]);
            // One byte is reserved for the terminator: with size 8 at most 7 bytes of the text are
            // copied. The size > 0 test keeps the subtraction from wrapping.
            const size_t n = std::min<size_t>(help.size(), size - 1);
            std::memcpy(buffer, help.data(), n);
            buffer[n] = '\0';
        }
        return kOk;
    });
}

Result CtxMenuHandler::InvokeCommand(const CommandInvocation& command) {
    return Guarded("InvokeCommand", [&] {
        if (command.verb || command.offset >= m_items.size()) return kFalse;
        if (!m_files || m_files->empty()) return kOk;
        return SendToProgram(m_items[command.offset], *m_files);
    });
}

}  // namespace shellext
