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

namespace {

// A binary STL file of one tetrahedron.
inline void WriteTetrahedron(const std::filesystem::path& path) {
    const float v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::ofstream out(path, std::ios::binary);
    char header[80] = {};
    out.write(header, 80);
    const uint32_t count = 4;
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : faces) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (int corner : f) out.write(reinterpret_cast<const char*>(v[corner]), 12);
        const uint16_t attributes = 0;
        out.write(reinterpret_cast<const char*>(&attributes), 2);
    }
}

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
