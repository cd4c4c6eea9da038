#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shellext/TrivaultExt.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace shxtest {

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// The built module, loaded once for the test program, the way a host loads it.
struct Module {
    long (*canUnloadNow)();
    long (*getClassObject)(const shellext::Guid&, const shellext::Guid&, void**);
    long (*registerServer)();
    long (*unregisterServer)();
    void* handle;
};
const Module& TheModule();

// A handler from the module's class factory, initialised with `files` (nullopt: no file list).
// Released with the wrapper.
class Handler {
public:
    explicit Handler(const std::optional<std::vector<std::string>>& files);
    ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    shellext::IContextMenu* operator->() const { return m_menu; }

private:
    shellext::IContextMenu* m_menu = nullptr;
};

// A menu that records what it is given.
struct RecordedItem {
    uint32_t position;
    uint32_t commandId;
    std::string text;
    uint32_t picture;
    uintptr_t data;
};
class RecordingMenu final : public shellext::IMenu {
public:
    bool InsertItem(uint32_t position, const shellext::MenuItemInfo& item) override;
    std::vector<RecordedItem> items;
};

// A session bus of the test's own (dbus-daemon), whose activation files are read from
// `serviceDir`; the bus hands `environment` ("NAME=value") to the programs it starts. While
// it lives, DBUS_SESSION_BUS_ADDRESS points at it.
class PrivateBus {
public:
    PrivateBus(const std::filesystem::path& folder, const std::filesystem::path& serviceDir,
               const std::vector<std::string>& environment = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool Running() const { return !m_address.empty(); }
    const std::string& Address() const { return m_address; }
    // The process ids of every connection on the bus but the bus's own.
    std::vector<pid_t> ClientPids() const;

private:
    pid_t m_pid = -1;
    std::string m_address;
    std::optional<ScopedEnv> m_env;
};

// Stands in for the program on a private bus: it owns the program's bus name, serves the
// interface from the program's own interface file and records every call it gets.
class FakeProgram {
public:
    explicit FakeProgram(const PrivateBus& bus, bool failFileCalls = false);
    ~FakeProgram();
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;
    bool Serving() const { return m_serving; }
    std::vector<std::string> Calls() const;
    // Waits until a call starting with `prefix` came in; false after `seconds`.
    bool WaitForCall(const std::string& prefix, double seconds) const;

    void Record(std::string call);
    bool failFileCalls;

private:
    GDBusConnection* m_bus = nullptr;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    bool m_serving = false;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace shxtest
