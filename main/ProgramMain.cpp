// The desktop program: the application over Qt, its settings in the user's settings file, its
// automation server on the session bus.

#include "ProgramMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/AppIdentity.h"
#include "app/AppTexts.h"
#include "app/CAutomationServer.h"
#include "app/CDesktopIntegration.h"
#include "app/CTrivaultApp.h"
#include "app/RegistryKey.h"
#include "app/SettingsFile.h"
#include "archive/CDocVnx.h"
#include "foundation/MTempName.h"
#include "mesh/MMeshFormat.h"
#include "platform/DataFolder.h"
#include "platform/QtPrompter.h"
#include "ui/CQtDesktop.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminate(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int saved = errno;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// A termination request (the session ending, kill) goes the way of the exit command, so the
// document is closed and the window placement kept as when the user closes the window.
void EndOnTermination(CTrivaultApp& app, QObject* owner) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [&app] {
        unsigned char byte;
        while (::read(g_signalPipe[0], &byte, 1) == 1) {
        }
        app.OnAppExit();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int RunTrivault(int argc, char** argv, Prompter& prompter) {
    // Answered before Qt starts, so it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("trivault %s\n", trivault::VersionNumber().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(docvnx::Format(trivault::kUsage, ImportableExtensionList(", ")).c_str(),
                       stdout);
            return 0;
        }
    }
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trivault"));
    QApplication::setApplicationVersion(QString::fromStdString(trivault::VersionNumber()));
    // The desktop matches the windows with the menu entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(trivault::kAppId));
    // The program's texts and Qt's own (the standard buttons) in the user's language, where
    // translations are installed: the program's beside its data, Qt's where Qt keeps them.
    const ProgramLayout layout = LayoutAround(QCoreApplication::applicationDirPath().toStdString());
    QTranslator qtTexts, programTexts;
    if (qtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    if (programTexts.load(QLocale(), QStringLiteral("trivault"), QStringLiteral("_"),
                          QString::fromStdString((layout.dataFolder / "translations").string())))
        QCoreApplication::installTranslator(&programTexts);
    // The program ends through its exit flow, which closes the document first.
    QApplication::setQuitOnLastWindowClosed(false);
    // Earlier runs that were killed may have left files in the private temporary folder.
    RemoveStalePrivateTempFiles();

    QtStatusSink status;
    SettingsFile settings(SettingsFile::DefaultPath());
    // Earlier versions kept the settings in the key store, in a key of their own.
    settings.MoveOldSettings(RegistryKey::DefaultStoreFolder(),
                             SettingsKeyPath("", "Trivault", "1.0"));
    CDesktopIntegration integration(prompter, QCoreApplication::applicationFilePath().toStdString(),
                                    IntegrationFolders::FromEnvironment());
    CAutomationServer automation(integration);
    CQtDesktop desktop(&settings, &status);
    CTrivaultApp app({&prompter, &status, &settings, &desktop, &automation,
                      layout.dataFolder.string() + "/", layout.installed});
    automation.Attach(app);

    // The arguments as bytes (Qt has taken out its own): a file name need not be valid text in
    // any encoding, and a round trip through QString would change it.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!app.InitInstance(args)) return app.ExitCode();
    EndOnTermination(app, &qapp);
    return qapp.exec();
}
