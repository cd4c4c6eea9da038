#pragma once

#include "app/CAppDesktop.h"

class QtStatusSink;
class Settings;

// The desktop services of the Qt program: main windows, the default handler for files and
// web addresses, the end of the event loop.
class CQtDesktop : public CAppDesktop {
public:
    CQtDesktop(Settings* settings, QtStatusSink* status) : m_settings(settings), m_status(status) {}

    std::unique_ptr<CAppFrame> CreateMainFrame(CDocVnx& doc, CTrivaultApp& app) override;
    bool OpenWithDefaultHandler(const std::string& pathOrAddress) override;
    void PostQuit() override;

private:
    Settings* m_settings;
    QtStatusSink* m_status;
};
