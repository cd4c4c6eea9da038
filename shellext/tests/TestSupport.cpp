/*
 * Gives the module tests a controlled world: changed environment variables, the loaded module with
 * its entry points, a handler made through the class factory, a private message bus and a fake
 * program on it. A test that needs the bus creates PrivateBus first, which starts a daemon and
 * points the session address at it, and then FakeProgram, which connects to that address and
 * claims the program's name. Incoming calls are handled on FakeProgram's own thread and recorded
 * under a mutex, while the test thread polls the record. Teardown goes in reverse, so the fake
 * leaves the bus before the daemon is stopped.
 */
#include "TestSupport.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

// POSIX leaves this declaration to the program. PrivateBus copies the list for the daemon.
extern char** environ;

namespace shxtest {
namespace fs = std::filesystem;
using namespace shellext;

// Passing no value removes the variable for the lifetime of the object. The old text is copied
// before the change because setenv and unsetenv may invalidate the pointer from getenv.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// A variable that was unset is removed again, while one that was set but empty comes back as
// empty. Nested objects for one name restore correctly when destroyed in reverse order.
ScopedEnv::~ScopedEnv() {
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

// Loads the module on first use and keeps it loaded for the whole process. If loading fails, the
// failure is recorded in the test that asked first; later callers get the same null pointers
// without a new message.
const Module& TheModule() {
    static const Module module = [] {
        Module m{};
        m.handle = ::dlopen(TRIVAULT_EXT_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!m.handle) {
            ADD_FAILURE() << ::dlerror();
            return m;
        }
        // Reports a missing name and carries on, so one run lists all the missing entry points.
        auto symbol = [&](const char* name) {
            void* p = ::dlsym(m.handle, name);
            if (!p) ADD_FAILURE() << "missing " << name;
            return p;
        };
        m.canUnloadNow = reinterpret_cast<long (*)()>(symbol("DllCanUnloadNow"));
        m.getClassObject = reinterpret_cast<long (*)(const Guid&, const Guid&, void**)>(
            symbol("DllGetClassObject"));
        m.registerServer = reinterpret_cast<long (*)()>(symbol("DllRegisterServer"));
        m.unregisterServer = reinterpret_cast<long (*)()>(symbol("DllUnregisterServer"));
        return m;
    }();
    return module;
}

// Takes the route a file manager takes: class factory, instance, Initialize with the files, then
// the menu interface. Each temporary reference is released once the next one is held, so m_menu
// alone keeps the object alive afterwards.
Handler::Handler(const std::optional<std::vector<std::string>>& files) {
    const Module& m = TheModule();
    IClassFactory* factory = nullptr;
    if (!m.getClassObject || m.getClassObject(kClsidCtxMenuHandler, kIidClassFactory,
                                              reinterpret_cast<void**>(&factory)) != kOk) {
        ADD_FAILURE() << "no class factory";
        return;
    }
    IShellExtInit* init = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, kIidShellExtInit, reinterpret_cast<void**>(&init)),
              kOk);
    factory->Release();
    if (!init) return;
    // A list, even an empty one, is never null: null stands for "no file list".
    std::vector<const char*> list;
    if (files)
        for (const std::string& f : *files) list.push_back(f.c_str());
    // The closing null also gives an empty list a valid address. Two files make a list of three
    // and a count of 2; an empty list passes a pointer to the lone null with count 0; no list
    // passes null with count 0.
    list.push_back(nullptr);
    EXPECT_EQ(init->Initialize("/", files ? list.data() : nullptr, list.size() - 1, nullptr), kOk);
    EXPECT_EQ(init->QueryInterface(kIidContextMenu, reinterpret_cast<void**>(&m_menu)), kOk);
    init->Release();
}

Handler::~Handler() {
    if (m_menu) m_menu->Release();
}

// Keeps the items in the order they were inserted and accepts each one.
bool RecordingMenu::InsertItem(uint32_t position, const MenuItemInfo& item) {
    items.push_back({position, item.commandId, item.text, item.picture, item.data});
    return true;
}

// ---- private bus

namespace {

using testsupport::ReadText;

// Opens a connection of its own instead of the shared session one, so callers can close it freely.
// The message bus flag makes GDBus register with the daemon, which gives the connection its unique
// name. Returns null after recording a failure.
GDBusConnection* Connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) ADD_FAILURE() << "cannot connect: " << error->message;
    g_clear_error(&error);
    return bus;
}

// Calls the bus daemon itself and waits up to 5 seconds. Null covers an error, a timeout and a
// reply of another type alike; otherwise the caller releases the reply.
GVariant* BusCall(GDBusConnection* bus, const char* method, GVariant* args, const char* reply) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply),
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

}  // namespace

// Writes a configuration, starts dbus-daemon with it and reads back the address it prints. If any
// step fails the address stays empty and the session variable is not touched.
PrivateBus::PrivateBus(const fs::path& folder, const fs::path& serviceDir,
                       const std::vector<std::string>& environment) {
    const fs::path config = folder / "session.conf";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the daemon reads it. The policy lets clients own any name and send to any
    // destination.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n"
                          << "  <listen>unix:dir=" << folder.string() << "</listen>\n"
                          << "  <servicedir>" << serviceDir.string() << "</servicedir>\n"
                          << "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";

    // Keyed by variable name so that a caller's entry replaces the inherited one instead of
    // standing beside it: "HOME=/x" is stored whole under "HOME". Programs the daemon starts
    // inherit this environment too.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        env[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& entry : environment) env[entry.substr(0, entry.find('='))] = entry;
    // Points into the strings held by env, which must stay unchanged until the daemon has been
    // spawned.
    std::vector<char*> envp;
    for (auto& [name, entry] : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may be the very descriptor the write end goes to.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // Descriptor 3 is the one named by --print-address=3 below.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    std::string configArg = "--config-file=" + config.string();
    char program[] = "dbus-daemon";
    // Without forking, m_pid is the daemon itself, so the destructor signals and waits for the
    // right process.
    char noFork[] = "--nofork";
    char printAddress[] = "--print-address=3";
    char* argv[] = {program, configArg.data(), noFork, printAddress, nullptr};
    const int spawned = posix_spawnp(&m_pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified; -1 tells the destructor that there is nothing
        // to stop.
        m_pid = -1;
        ::close(pipeFds[0]);
        return;
    }
    // Collects the address up to the newline, waiting at most 10 seconds for each byte. The parent
    // has closed its write end by now, so a daemon that exits early ends the loop with end of file
    // instead of a full wait.
    std::string line;
    pollfd p{pipeFds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipeFds[0]);
    m_address = line;
    // From here on, code in this process that looks up the session bus address finds the private
    // bus.
    if (!m_address.empty()) m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_address);
}

// The former session address returns before the daemon stops, so nothing is directed to a bus that
// is going away.
PrivateBus::~PrivateBus() {
    m_env.reset();
    // The check matters beyond tidiness: kill with -1 would signal every process the user may
    // signal, and with 0 the test's own process group.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

// Lists the processes connected to the bus, apart from this one. A process with two connections
// appears twice.
std::vector<pid_t> PrivateBus::ClientPids() const {
    std::vector<pid_t> pids;
    GDBusConnection* bus = Connect(m_address);
    if (!bus) return pids;
    const std::string self = g_dbus_connection_get_unique_name(bus);
    if (GVariant* names = BusCall(bus, "ListNames", nullptr, "(as)")) {
        GVariantIter* iter = nullptr;
        g_variant_get(names, "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_loop(iter, "&s", &name)) {
            // Unique names start with ':' and stand for one connection each. Well-known names are
            // skipped, as they would count their owner again, and so is the connection opened here
            // for asking.
            if (name[0] != ':' || self == name) continue;
            GVariant* pid =
                BusCall(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
            // A client may leave between the listing and this question; it is then simply left
            // out.
            if (!pid) continue;
            guint32 value = 0;
            g_variant_get(pid, "(u)", &value);
            g_variant_unref(pid);
            // Filters the test's other connections, such as that of a FakeProgram, which have
            // unique names of their own.
            if (pid_t(value) != ::getpid()) pids.push_back(pid_t(value));
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return pids;
}

// ---- the stand-in program

namespace {

// The factory hands out this path, and both object interfaces are registered on it, so the two
// uses must agree.
constexpr char kObjectPath[] = "/com/kestrova/Trivault/Application/1";

// {"/a", "/b"} becomes "/a|/b" and an empty list becomes "". The strings are borrowed from the
// list, so nothing is freed here.
std::string Join(GVariant* list) {
    std::string out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s)) {
        if (!out.empty()) out += '|';
        out += s;
    }
    return out;
}

void OnFactoryCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                   const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                   gpointer data) {
    auto* fake = static_cast<FakeProgram*>(data);
    // Recorded before the reply, so a caller that has its answer also finds the call in the
    // record.
    fake->Record(method);
    // As the program does: once the object is handed out, the name goes to the next instance.
    if (GVariant* r =
            BusCall(bus, "ReleaseName", g_variant_new("(s)", "com.kestrova.Trivault"), "(u)"))
        g_variant_unref(r);
    // Replying last means the name has already been given up when the caller receives the path.
    // The object stays reachable through the connection's unique name.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kObjectPath));
}

// Serves both interfaces of the object. Release gets an empty reply; other methods are recorded
// with their arguments and answered with true, or with an error for the two file calls when
// failFileCalls is set.
void OnObjectCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* fake = static_cast<FakeProgram*>(data);
    const std::string name = method;
    if (name == "Release") {
        fake->Record("Release");
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Builds one line per call, with list arguments joined: AddToFile with {"/p/a.stl",
    // "/p/b.stl"}, "/p/p.vnx" and "/p/" gives "AddToFile /p/a.stl|/p/b.stl /p/p.vnx /p/".
    // Arguments that are not lists are read as strings.
    std::string call = name;
    for (gsize i = 0; i < g_variant_n_children(args); ++i) {
        GVariant* arg = g_variant_get_child_value(args, i);
        call += ' ';
        if (g_variant_is_of_type(arg, G_VARIANT_TYPE("as")))
            call += Join(arg);
        else
            call += g_variant_get_string(arg, nullptr);
        g_variant_unref(arg);
    }
    fake->Record(call);
    if (fake->failFileCalls && (name == "HandleFiles" || name == "AddToFile"))
        g_dbus_method_invocation_return_dbus_error(invocation, "com.kestrova.Trivault.Failed",
                                                   "refused");
    else
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
}

// Takes each property as a boolean and records it in the form "Visible=true". Returning TRUE tells
// GDBus that the change was accepted.
gboolean OnSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* property, GVariant* value, GError**, gpointer data) {
    static_cast<FakeProgram*>(data)->Record(std::string(property) + "=" +
                                            (g_variant_get_boolean(value) ? "true" : "false"));
    return TRUE;
}

GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GError**, gpointer) {
    return g_variant_new_boolean(FALSE);
}

const GDBusInterfaceVTable kFactoryVTable = {OnFactoryCall, nullptr, nullptr, {}};
const GDBusInterfaceVTable kObjectVTable = {OnObjectCall, OnGetProperty, OnSetProperty, {}};

}  // namespace

// Puts the objects on the bus first and claims the name afterwards, so a client that sees the name
// finds the objects already there. A step that fails clears ok, the later ones are skipped, and
// Serving reports it.
FakeProgram::FakeProgram(const PrivateBus& bus, bool fail) : failFileCalls(fail) {
    // The program's own interface file is used, so the signatures the fake accepts follow the real
    // interface.
    const std::string xml =
        ReadText(fs::path(TRIVAULT_SOURCE_DIR) / "app" / "dbus" / "com.kestrova.Trivault.xml");
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    if (!node) {
        ADD_FAILURE() << "interface file: " << error->message;
        g_clear_error(&error);
        return;
    }
    m_context = g_main_context_new();
    // GDBus delivers calls for an object to the context that is the thread's default when the
    // object is registered. Pushing m_context here sends the handlers to m_thread and not to the
    // test's thread.
    g_main_context_push_thread_default(m_context);
    m_bus = Connect(bus.Address());
    bool ok = m_bus != nullptr;
    const struct {
        const char* path;
        const char* interface;
        const GDBusInterfaceVTable* vtable;
    } kObjects[] = {
        {"/com/kestrova/Trivault", "com.kestrova.Trivault.ClassFactory", &kFactoryVTable},
        {kObjectPath, "com.kestrova.Trivault.IApplication", &kObjectVTable},
        {kObjectPath, "com.kestrova.Trivault.Object", &kObjectVTable},
    };
    for (const auto& o : kObjects) {
        if (!ok) break;
        GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, o.interface);
        // Zero means the registration failed. "this" reaches the handlers as their data pointer,
        // so the connection must not deliver calls once the object is gone.
        ok = info && g_dbus_connection_register_object(m_bus, o.path, info, o.vtable, this, nullptr,
                                                       nullptr) != 0;
    }
    if (ok) {
        // Flag 4 asks not to be queued behind another owner, and reply 1 means this connection now
        // owns the name. Any other reply, or none, leaves the fake not serving.
        GVariant* owned = BusCall(m_bus, "RequestName",
                                  g_variant_new("(su)", "com.kestrova.Trivault", 4u), "(u)");
        guint32 reply = 0;
        if (owned) {
            g_variant_get(owned, "(u)", &reply);
            g_variant_unref(owned);
        }
        ok = reply == 1;
    }
    g_main_context_pop_thread_default(m_context);
    g_dbus_node_info_unref(node);
    m_loop = g_main_loop_new(m_context, FALSE);
    // Started even when ok is false, so the destructor can join whenever a loop exists. Calls that
    // arrive before the loop runs wait in the context.
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
    m_serving = ok;
}

// The loop is stopped and its thread joined before the bus is closed, so no handler is still using
// this object or the connection. The context goes last, as the loop and the connection's
// registrations refer to it.
FakeProgram::~FakeProgram() {
    if (m_loop) {
        // Quit from inside the loop, so a loop that has not started yet still ends.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
    }
    if (m_bus) {
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    if (m_context) g_main_context_unref(m_context);
}

// Called from the loop's thread while the test thread may be reading, hence the lock.
void FakeProgram::Record(std::string call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

// Returns a copy made under the lock, so the caller can go through it while further calls come in.
std::vector<std::string> FakeProgram::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Looks through the whole record every 20 ms, so a call made before the wait began counts too.
// "AddToFile" matches that call with whatever arguments follow. A limit of 0 gives false without a
// look.
bool FakeProgram::WaitForCall(const std::string& prefix, double seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& c : Calls())
            if (c.rfind(prefix, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace shxtest
