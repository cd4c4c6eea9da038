#pragma once

#include <string>
#include <vector>

class CTrivaultApp;
class Settings;

// Counts the automation objects that hold the program. When the last one goes and no main
// window is shown, the program ends through its exit flow; a shown window keeps it running
// until the user closes it.
class CAutomationLocks {
public:
    explicit CAutomationLocks(CTrivaultApp& app) : m_app(app) {}
    CAutomationLocks(const CAutomationLocks&) = delete;
    CAutomationLocks& operator=(const CAutomationLocks&) = delete;

    void Lock() { ++m_count; }
    void Unlock();
    int Count() const { return m_count; }
    // From now on the last release ends nothing (the program is going down already).
    void Disarm() { m_armed = false; }

private:
    CTrivaultApp& m_app;
    int m_count = 0;
    bool m_armed = true;
};

// The automation object: what a client's calls do, without the bus. It has no state of its
// own; it holds a lock on the program for as long as it lives.
class CApplication {
public:
    static constexpr char kOpenDocText[] = "OpenDoc\r\n";
    static constexpr char kAddStlText[] = "AddSTL\r\n";

    // `settings` may be null (then the current folder is not kept).
    CApplication(CTrivaultApp& app, Settings* settings, CAutomationLocks& locks);
    ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // True when the main window exists and is shown.
    bool GetVisible() const;
    // True: shows the main window, with a new untitled document when there is none; false
    // hides it.
    void SetVisible(bool visible);
    // Stops serving further clients and runs the exit command when there is a main window.
    void Quit();
    // Both only show their text with the name and answer true; they open and add nothing.
    bool OpenDoc(const std::string& fileName);
    bool AddSTL(const std::string& fileName);
    // Keeps `curDir` as the folder the archive dialogs start in and hands the files to the
    // application's file list flow. Every failure is the document's to report: true.
    bool HandleFiles(const std::vector<std::string>& files, const std::string& curDir);
    // Adds the files to the archive `vnxFileName` (opened or created), which is closed again
    // when everything was added and saved. True.
    bool AddToFile(const std::vector<std::string>& files, const std::string& vnxFileName,
                   const std::string& curDir);

private:
    CTrivaultApp& m_app;
    Settings* m_settings;
    CAutomationLocks& m_locks;
};

// A client's path made absolute: a relative one is taken against `folder` when that is
// absolute, else against the program's current folder. Lexical only: the file need not exist.
std::string AbsoluteClientPath(const std::string& path, const std::string& folder);
