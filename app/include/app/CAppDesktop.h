#pragma once

#include <memory>
#include <string>

class CAppFrame;
class CDocVnx;
class CTrivaultApp;

// The desktop services the application uses.
class CAppDesktop {
public:
    virtual ~CAppDesktop() = default;
    // The main window with its parts list over `doc`; null when it cannot be created.
    virtual std::unique_ptr<CAppFrame> CreateMainFrame(CDocVnx& doc, CTrivaultApp& app) = 0;
    // Opens a file or web address with the desktop's default handler.
    virtual bool OpenWithDefaultHandler(const std::string& pathOrAddress) = 0;
    // Shows the help page at `path` (a local file): where the desktop has a help window of the
    // program's own, there; otherwise with the default handler. False when nothing showed it.
    virtual bool ShowHelpFile(const std::string& path) { return OpenWithDefaultHandler(path); }
    // Ends the event loop once control returns to it.
    virtual void PostQuit() = 0;
};
