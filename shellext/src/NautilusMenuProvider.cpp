// The module as a GNOME Files extension: a menu provider whose entries are the ones the
// context-menu handler works out for the selection, and which runs the handler's command when
// one is chosen.
//
// The module does not link the file manager's extension library: its functions are weak
// references that the host resolves when it loads the module. So the same module still loads
// (for its registration) into a program on a desktop without the file manager.

#include <gio/gio.h>
#include <glib-object.h>

#include <string>
#include <vector>

// The header declares the module functions without C linkage of its own.
extern "C" {
#include <nautilus-extension.h>
}

#include "shellext/TrivaultExt.h"

#pragma weak nautilus_menu_provider_get_type
#pragma weak nautilus_file_info_get_location
#pragma weak nautilus_menu_item_new

#define TRIVAULT_EXPORT extern "C" __attribute__((visibility("default")))

namespace shellext {
namespace {

GType g_providerType = 0;

constexpr uint32_t kFirstId = 0;
constexpr uint32_t kLastId = 99;
constexpr size_t kHelpTextSize = 4096;

// Collects what the handler inserts, in menu order.
class CollectingMenu final : public IMenu {
public:
    struct Entry {
        uint32_t offset;
        uint32_t picture;
        std::string text;
    };

    bool InsertItem(uint32_t position, const MenuItemInfo& item) override {
        if (position > m_entries.size() || item.commandId < kFirstId) return false;
        m_entries.insert(m_entries.begin() + position,
                         Entry{item.commandId - kFirstId, item.picture, item.text});
        return true;
    }
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// One chosen command: the handler (a reference of its own) and the entry's offset.
struct Command {
    IContextMenu* handler;
    uint32_t offset;
};

void FreeCommand(gpointer data, GClosure*) {
    auto* command = static_cast<Command*>(data);
    command->handler->Release();
    delete command;
}

gpointer RunCommand(gpointer data) {
    auto* command = static_cast<Command*>(data);
    command->handler->InvokeCommand(CommandInvocation{nullptr, command->offset});
    FreeCommand(command, nullptr);
    return nullptr;
}

// The hand-over waits for the program (which may first ask the user something), so it runs
// beside the file manager's thread instead of freezing its windows.
void OnActivate(NautilusMenuItem*, gpointer data) {
    const auto* chosen = static_cast<const Command*>(data);
    chosen->handler->AddRef();
    auto* command = new Command{chosen->handler, chosen->offset};
    GThread* thread = g_thread_try_new("trivault-hand-over", RunCommand, command, nullptr);
    if (thread)
        g_thread_unref(thread);
    else
        RunCommand(command);
}

const char* IconName(uint32_t picture) { return picture == 101 ? "document-open" : "list-add"; }

// A new handler for one selection, or null.
IContextMenu* HandlerFor(const std::vector<std::string>& paths) {
    IClassFactory* factory = nullptr;
    if (DllGetClassObject(kClsidCtxMenuHandler, kIidClassFactory,
                          reinterpret_cast<void**>(&factory)) != kOk)
        return nullptr;
    IShellExtInit* init = nullptr;
    const Result created =
        factory->CreateInstance(nullptr, kIidShellExtInit, reinterpret_cast<void**>(&init));
    factory->Release();
    if (created != kOk) return nullptr;
    std::vector<const char*> files;
    for (const std::string& p : paths) files.push_back(p.c_str());
    IContextMenu* menu = nullptr;
    if (init->Initialize(nullptr, files.data(), files.size(), nullptr) == kOk)
        init->QueryInterface(kIidContextMenu, reinterpret_cast<void**>(&menu));
    init->Release();
    return menu;
}

GList* GetFileItems(NautilusMenuProvider*, GList* files) {
    std::vector<std::string> paths;
    for (GList* l = files; l; l = l->next) {
        GFile* location = nautilus_file_info_get_location(static_cast<NautilusFileInfo*>(l->data));
        char* path = location ? g_file_get_path(location) : nullptr;
        if (location) g_object_unref(location);
        // The program opens local files only: a selection with any other has no entries.
        if (!path) return nullptr;
        paths.emplace_back(path);
        g_free(path);
    }
    IContextMenu* handler = HandlerFor(paths);
    if (!handler) return nullptr;
    CollectingMenu menu;
    handler->QueryContextMenu(&menu, 0, kFirstId, kLastId, 0);
    GList* items = nullptr;
    for (const CollectingMenu::Entry& e : menu.Entries()) {
        char help[kHelpTextSize] = "";
        handler->GetCommandString(e.offset, kGcsHelpTextA, nullptr, help, sizeof help);
        const std::string name = "TrivaultExt::Command" + std::to_string(e.offset);
        NautilusMenuItem* item =
            nautilus_menu_item_new(name.c_str(), e.text.c_str(), help, IconName(e.picture));
        handler->AddRef();
        g_signal_connect_data(item, "activate", G_CALLBACK(OnActivate),
                              new Command{handler, e.offset}, FreeCommand, GConnectFlags(0));
        items = g_list_append(items, item);
    }
    handler->Release();
    return items;
}

void InitMenuProvider(gpointer iface, gpointer) {
    auto* provider = static_cast<NautilusMenuProviderInterface*>(iface);
    provider->get_file_items = GetFileItems;
}

}  // namespace
}  // namespace shellext

TRIVAULT_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    using namespace shellext;
    if (!nautilus_menu_provider_get_type) return;  // not inside the file manager
    static const GTypeInfo info = {
        sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
        sizeof(GObject),      0,       nullptr, nullptr};
    g_providerType = g_type_module_register_type(module, G_TYPE_OBJECT, "TrivaultMenuProvider",
                                                 &info, GTypeFlags(0));
    static const GInterfaceInfo menuProvider = {InitMenuProvider, nullptr, nullptr};
    g_type_module_add_interface(module, g_providerType, nautilus_menu_provider_get_type(),
                                &menuProvider);
}

TRIVAULT_EXPORT void nautilus_module_shutdown(void) {}

TRIVAULT_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
    static GType list[1];
    list[0] = shellext::g_providerType;
    *types = list;
    *count = shellext::g_providerType ? 1 : 0;
}
