#pragma once

#include <memory>

#include "app/AutomationHost.h"

class CDesktopIntegration;
class CTrivaultApp;

// The program's automation host: the session-bus server of the automation interface
// (app/dbus/com.kestrova.Trivault.xml) and, through `integration`, the registration with the
// desktop.
//
// Serving: the program owns the well-known name com.kestrova.Trivault and a class factory at
// /com/kestrova/Trivault. CreateObject gives the caller its own Application object, after which
// the name is given up and the factory refuses further calls, so the next client's activation
// starts a new program (single use). An object answers its creator only; it goes when the
// creator calls Release or leaves the bus. The program ends with its last object unless a main
// window is shown; a started server that no client asks for an object ends by itself too.
class CAutomationServer : public AutomationHost {
public:
    explicit CAutomationServer(CDesktopIntegration& integration);
    ~CAutomationServer() override;
    CAutomationServer(const CAutomationServer&) = delete;
    CAutomationServer& operator=(const CAutomationServer&) = delete;

    // The application the objects act on. Requires: called before RegisterClassFactories, and
    // `app` outlives the server's serving.
    void Attach(CTrivaultApp& app);

    bool Initialize() override { return true; }  // the bus is reached only when serving
    bool RegisterServer() override;
    bool UnregisterServer() override;
    // Connects to the session bus, offers the factory and takes the well-known name; false when
    // any of it fails (no bus, the name taken).
    bool RegisterClassFactories() override;
    void RevokeClassFactories() override;
    bool HasClients() const override;

    bool IsExtensionRegistered() override;
    ExtensionState ExtensionStatus() override;
    bool RegisterExtension(bool silent) override;
    bool UnregisterExtension() override;
    bool IsShortcutPresent() override;
    bool CreateShortcut() override;
    bool RemoveShortcut() override;
    bool IsExtensionProvidedBySystem() override;
    bool IsShortcutProvidedBySystem() override;

    struct Bus;

private:
    CDesktopIntegration& m_integration;
    CTrivaultApp* m_app = nullptr;
    std::unique_ptr<Bus> m_bus;
};
