#include "UiTestApp.h"

#include <QString>
#include <QtGlobal>

QApplication& UiTestApp() {
    static int argc = 1;
    static char name[] = "ui_controls_tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: widgets of a failed test may still refer to it at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void WriteReviewPicture(const QImage& image, const char* fileName) {
    image.save(QStringLiteral(TRIVAULT_BINARY_DIR "/") + QString::fromLatin1(fileName), "PNG");
}

// The system font library keeps its configuration caches until the process ends; the leak
// checker of sanitizer builds would report them against every test that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
