#pragma once

// The application's view of its main window: the frame (Qt widgets in the desktop program, a
// recording fake in tests) is made by CAppDesktop and owned by the application.
class CAppFrame {
public:
    virtual ~CAppFrame() = default;
    // Shows the window in its current size and state (the first time in the state its stored
    // placement asks for), brings it to the foreground and repaints it.
    virtual void ShowFrame() = 0;
    virtual void HideFrame() = 0;
    virtual bool IsFrameVisible() const = 0;
    // The document's path or title changed.
    virtual void UpdateFrameTitle() = 0;
};
