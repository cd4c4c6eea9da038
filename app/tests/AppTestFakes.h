#pragma once

// Stand-ins for the desktop that the application tests share: a main window that only keeps
// its visibility, a desktop that counts what it is asked, and a small STL part.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/CAppDesktop.h"
#include "app/CAppFrame.h"
#include "app/CTrivaultApp.h"
#include "testsupport/TestStl.h"

namespace {

using testsupport::WriteTetrahedron;

class FakeFrame : public CAppFrame {
public:
    void ShowFrame() override {
        visible = true;
        ++shows;
    }
    void HideFrame() override { visible = false; }
    bool IsFrameVisible() const override { return visible; }
    void UpdateFrameTitle() override {}
    bool visible = false;
    int shows = 0;
};

class FakeDesktop : public CAppDesktop {
public:
    std::unique_ptr<CAppFrame> CreateMainFrame(CDocVnx&, CTrivaultApp&) override {
        ++framesCreated;
        return std::make_unique<FakeFrame>();
    }
    bool OpenWithDefaultHandler(const std::string& what) override {
        opened.push_back(what);
        return true;
    }
    void PostQuit() override { ++quits; }
    int framesCreated = 0;
    int quits = 0;
    std::vector<std::string> opened;
};

}  // namespace
