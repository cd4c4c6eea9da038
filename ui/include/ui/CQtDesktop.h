#pragma once

#include <memory>

#include "app/CAppDesktop.h"

class CHelpWindow;
class QtStatusSink;
class Settings;

// The desktop services of the Qt program: main windows, the default handler for files and
// web addresses, the end of the event loop.
class CQtDesktop : public CAppDesktop {
public:
    CQtDesktop(Settings* settings, QtStatusSink* status);
    ~CQtDesktop() override;

    std::unique_ptr<CAppFrame> CreateMainFrame(CDocVnx& doc, CTrivaultApp& app) override;
    bool OpenWithDefaultHandler(const std::string& pathOrAddress) override;
    void PostQuit() override;
    // In the help window of the program's own (made on first use).
    bool ShowHelpFile(const std::string& path) override;
    // The help window, or null before any help was shown.
    CHelpWindow* HelpWindow() const { return m_help.get(); }

private:
    Settings* m_settings;
    QtStatusSink* m_status;
    std::unique_ptr<CHelpWindow> m_help;
};
