#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-object.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <nautilus-extension.h>
}

#include "TestSupport.h"

namespace {

// A file as the file manager describes it to its extensions; only its location matters here.
struct FakeFileInfo {
    GObject parent;
    GFile* location;
};
struct FakeFileInfoClass {
    GObjectClass parent;
};

GFile* FakeLocation(NautilusFileInfo* info) {
    return G_FILE(g_object_ref(reinterpret_cast<FakeFileInfo*>(info)->location));
}

void fake_file_info_iface_init(NautilusFileInfoInterface* iface) {
    iface->get_location = FakeLocation;
}

G_DEFINE_TYPE_WITH_CODE(FakeFileInfo, fake_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, fake_file_info_iface_init))

void fake_file_info_init(FakeFileInfo*) {}

void FakeFileInfoFinalize(GObject* object) {
    g_clear_object(&reinterpret_cast<FakeFileInfo*>(object)->location);
    G_OBJECT_CLASS(fake_file_info_parent_class)->finalize(object);
}

void fake_file_info_class_init(FakeFileInfoClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = FakeFileInfoFinalize;
}

// The file manager's module loader, reduced to what a module sees of it.
struct TestTypeModule {
    GTypeModule parent;
};
struct TestTypeModuleClass {
    GTypeModuleClass parent;
};
G_DEFINE_TYPE(TestTypeModule, test_type_module, G_TYPE_TYPE_MODULE)
void test_type_module_init(TestTypeModule*) {}
void test_type_module_class_init(TestTypeModuleClass* klass) {
    G_TYPE_MODULE_CLASS(klass)->load = [](GTypeModule*) -> gboolean { return TRUE; };
    G_TYPE_MODULE_CLASS(klass)->unload = [](GTypeModule*) {};
}

// The module's provider, set up once as the file manager does at start.
NautilusMenuProvider* Provider() {
    static NautilusMenuProvider* provider = []() -> NautilusMenuProvider* {
        void* handle = shxtest::TheModule().handle;
        auto initialize =
            reinterpret_cast<void (*)(GTypeModule*)>(dlsym(handle, "nautilus_module_initialize"));
        auto listTypes = reinterpret_cast<void (*)(const GType**, int*)>(
            dlsym(handle, "nautilus_module_list_types"));
        if (!initialize || !listTypes) return nullptr;
        GTypeModule* module = G_TYPE_MODULE(g_object_new(test_type_module_get_type(), nullptr));
        g_type_module_use(module);
        initialize(module);
        const GType* types = nullptr;
        int count = 0;
        listTypes(&types, &count);
        if (count != 1) return nullptr;
        return NAUTILUS_MENU_PROVIDER(g_object_new(types[0], nullptr));
    }();
    return provider;
}

struct ShownItem {
    std::string label;
    std::string tip;
    bool operator==(const ShownItem&) const = default;
};

// The entries for `uris`, and the items themselves (freed by the caller).
GList* ItemsFor(const std::vector<std::string>& uris) {
    GList* files = nullptr;
    for (const std::string& uri : uris) {
        auto* info = static_cast<FakeFileInfo*>(g_object_new(fake_file_info_get_type(), nullptr));
        info->location = g_file_new_for_uri(uri.c_str());
        files = g_list_append(files, info);
    }
    GList* items = nautilus_menu_provider_get_file_items(Provider(), files);
    g_list_free_full(files, g_object_unref);
    return items;
}

std::vector<ShownItem> Shown(GList* items) {
    std::vector<ShownItem> shown;
    for (GList* l = items; l; l = l->next) {
        gchar* label = nullptr;
        gchar* tip = nullptr;
        g_object_get(l->data, "label", &label, "tip", &tip, nullptr);
        shown.push_back({label ? label : "", tip ? tip : ""});
        g_free(label);
        g_free(tip);
    }
    return shown;
}

}  // namespace

TEST(NautilusMenuProvider, ShowsTheHandlersEntriesForLocalFilesOnly) {
    ASSERT_NE(Provider(), nullptr);
    GList* items = ItemsFor({"file:///data/parts/a.stl", "file:///data/parts/b.STL"});
    EXPECT_EQ(Shown(items),
              (std::vector<ShownItem>{
                  {"Add to Trivault", "Create VNX file based on selection"},
                  {"Add to parts.vnx", "Add selected mesh files to parts.vnx file"}}));
    g_list_free_full(items, g_object_unref);

    items = ItemsFor({"file:///data/parts/parts.vnx"});
    EXPECT_EQ(Shown(items),
              (std::vector<ShownItem>{{"Open in Trivault", "Open file In TRIVAULT"}}));
    g_list_free_full(items, g_object_unref);

    // The program reads local files only.
    EXPECT_EQ(ItemsFor({"file:///data/a.stl", "sftp://host/data/b.stl"}), nullptr);
    EXPECT_EQ(ItemsFor({"file:///data/notes.txt"}), nullptr);
    // A name the bus cannot carry to the program gets no entry (and no label of invalid text).
    EXPECT_EQ(ItemsFor({"file:///data/parts/caf%E9.stl"}), nullptr);
}

TEST(NautilusMenuProvider, ChoosingAnEntryHandsTheSelectionToTheProgram) {
    ASSERT_NE(Provider(), nullptr);
    testsupport::TempFolder dir{"shellext"};
    shxtest::PrivateBus bus(dir.Path(), dir.Path());
    ASSERT_TRUE(bus.Running());
    shxtest::FakeProgram program(bus);
    ASSERT_TRUE(program.Serving());

    GList* items = ItemsFor({"file:///data/parts/a.stl", "file:///data/parts/b.stl"});
    ASSERT_EQ(g_list_length(items), 2u);
    nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(g_list_nth_data(items, 1)));
    // The menu may go away while the program still works on the files.
    g_list_free_full(items, g_object_unref);

    ASSERT_TRUE(program.WaitForCall("Release", 20));
    EXPECT_EQ(
        program.Calls(),
        (std::vector<std::string>{
            "CreateObject", "Visible=true",
            "AddToFile /data/parts/a.stl|/data/parts/b.stl /data/parts/parts.vnx /data/parts/",
            "Release"}));
    // The hand-over's thread lets go of the handler last; then the module is free again.
    for (int i = 0; i < 100 && shxtest::TheModule().canUnloadNow() != shellext::kOk; ++i)
        g_usleep(20000);
    EXPECT_EQ(shxtest::TheModule().canUnloadNow(), shellext::kOk);
}
