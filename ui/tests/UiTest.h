#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/AutomationHost.h"
#include "app/CTrivaultApp.h"
#include "platform/QtPrompter.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"
#include "testsupport/Corpus.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"
#include "ui/CQtDesktop.h"

// The test binary's one application object, made on first use (listing the tests needs no
// display); headless unless the caller chose a platform.
inline QApplication& UiApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);  // kept to the end of the process
    return *app;
}

// Writes `facets` (12 floats each: normal, three corners) as a binary STL file.
inline void WriteStlFacets(const std::filesystem::path& path, const std::vector<float>& facets) {
    std::vector<testsupport::StlFacet> records(facets.size() / 12);
    for (size_t i = 0; i < records.size(); ++i) {
        std::copy_n(&facets[12 * i], 3, records[i].n);
        std::copy_n(&facets[12 * i + 3], 9, &records[i].v[0][0]);
    }
    testsupport::WriteBinaryStl(path, records);
}

using testsupport::WriteTetrahedron;

// A closed torus of 2 x rings x sides triangles, the shape of a real scanned or CAD part.
inline uint32_t WriteTorus(const std::filesystem::path& path, int rings, int sides) {
    auto at = [&](int i, int j, float* p) {
        const double u = 2 * 3.14159265358979 * (i % rings) / rings;
        const double v = 2 * 3.14159265358979 * (j % sides) / sides;
        p[0] = float((40 + 12 * std::cos(v)) * std::cos(u));
        p[1] = float((40 + 12 * std::cos(v)) * std::sin(u));
        p[2] = float(12 * std::sin(v));
    };
    std::vector<float> facets;
    facets.reserve(size_t(rings) * size_t(sides) * 24);
    float a[3], b[3], c[3], d[3];
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < sides; ++j) {
            at(i, j, a), at(i + 1, j, b), at(i + 1, j + 1, c), at(i, j + 1, d);
            const float* corners[6] = {a, b, c, a, c, d};
            for (int t = 0; t < 2; ++t) {
                facets.insert(facets.end(), {0, 0, 0});
                for (int k = 0; k < 3; ++k)
                    facets.insert(facets.end(), corners[t * 3 + k], corners[t * 3 + k] + 3);
            }
        }
    }
    WriteStlFacets(path, facets);
    return uint32_t(facets.size() / 12);
}

// A status sink that keeps every text it shows, and tells a test of each as it comes.
class RecordingStatusSink : public QtStatusSink {
public:
    void SetStatusText(const std::string& text) override {
        texts.push_back(text);
        QtStatusSink::SetStatusText(text);
        if (onText) onText(text);
    }
    std::vector<std::string> texts;
    std::function<void(const std::string&)> onText;
};

// The application with its real windows over scripted prompts and memory settings.
struct UiFixture {
    UiFixture() { UiApp(); }
    ~UiFixture() { app.reset(); }
    std::string P(const std::string& name) const { return (dir / name).string(); }
    // Opens a new archive in `dir` (the question to create it answered yes).
    CDocVnx* OpenNewArchive(const std::string& name) {
        prompter.yesNoAnswers.push_back(true);
        return app->OpenOrCreateArchive(P(name), CTrivaultApp::OpenMode::kOpenExisting);
    }

    testsupport::TempFolder temp{"ui"};
    std::filesystem::path dir = temp.Path();
    ScriptedPrompter prompter;
    MemorySettings settings;
    RecordingStatusSink status;
    CQtDesktop desktop{&settings, &status};
    NoAutomationHost automation;
    std::unique_ptr<CTrivaultApp> app = std::make_unique<CTrivaultApp>(
        CTrivaultApp::Services{&prompter, &status, &settings, &desktop, &automation, ""});
};

inline void WriteReviewPicture(const QImage& image, const char* fileName) {
    image.save(QStringLiteral(TRIVAULT_BINARY_DIR "/") + QString::fromLatin1(fileName), "PNG");
}
