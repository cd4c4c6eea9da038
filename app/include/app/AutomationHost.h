#pragma once

#include <string>

// How much of the file-manager extension's registration is in place for this program: the
// handler's keys, the file type, the thumbnailer and the module in the file manager's folder.
enum class ExtensionRegistration { kNone, kPartly, kFully };
struct ExtensionState {
    ExtensionRegistration registration = ExtensionRegistration::kNone;
    // When something is missing: the folder it goes to, if this user may not write it (the file
    // manager's folder of a system installation, without root); empty when nothing is in the
    // way of registering the rest.
    std::string blockedFolder;
};

// What start-up asks of the automation server and of the desktop integration. The D-Bus server
// (self-registration, the class factory, the object lifetime) and the configuration dialog's
// integration (file-manager extension, menu entry) plug in here; start-up only decides when
// each is called.
class AutomationHost {
public:
    virtual ~AutomationHost() = default;
    // Sets up the automation layer; false ends the program with the initialisation message.
    virtual bool Initialize() = 0;
    // Writes or removes the server's registration; each shows its own failure message.
    virtual bool RegisterServer() = 0;
    virtual bool UnregisterServer() = 0;
    // Starts serving clients (automation mode); false when no client can be served.
    virtual bool RegisterClassFactories() = 0;
    virtual void RevokeClassFactories() = 0;
    // Whether automation objects still hold the program.
    virtual bool HasClients() const = 0;

    // The file-manager extension: registering shows its failures unless `silent` (the
    // extension's own refusal is shown in any case); unregistering always shows them.
    virtual bool IsExtensionRegistered() = 0;
    // What is registered of it; by default all or nothing, as IsExtensionRegistered says.
    virtual ExtensionState ExtensionStatus() {
        return {
            IsExtensionRegistered() ? ExtensionRegistration::kFully : ExtensionRegistration::kNone,
            {}};
    }
    virtual bool RegisterExtension(bool silent) = 0;
    virtual bool UnregisterExtension() = 0;
    // The desktop menu entry. Neither shows a message: the caller says what failed.
    virtual bool IsShortcutPresent() = 0;
    virtual bool CreateShortcut() = 0;
    virtual bool RemoveShortcut() = 0;

    // What the system's installation of this program (its package's files) already provides:
    // the context menus with the server they call, and the menu entry. Nothing here writes or
    // removes those files; a program that no installation provides for answers false.
    virtual bool IsExtensionProvidedBySystem() { return false; }
    virtual bool IsShortcutProvidedBySystem() { return false; }
};

// The host of a program built without its automation server and desktop integration: nothing
// is registered and no client can be served, and every call says so by failing. Start-up then
// ends an automation start at once instead of waiting for clients that cannot reach it.
class NoAutomationHost : public AutomationHost {
public:
    bool Initialize() override { return true; }  // nothing to set up
    bool RegisterServer() override { return false; }
    bool UnregisterServer() override { return false; }
    bool RegisterClassFactories() override { return false; }
    void RevokeClassFactories() override {}
    bool HasClients() const override { return false; }
    bool IsExtensionRegistered() override { return false; }
    bool RegisterExtension(bool) override { return false; }
    bool UnregisterExtension() override { return false; }
    bool IsShortcutPresent() override { return false; }
    bool CreateShortcut() override { return false; }
    bool RemoveShortcut() override { return false; }
};
