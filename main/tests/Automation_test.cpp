// The automation server as a client meets it: a private session bus activates the program from
// the activation file its own registration wrote, and the client drives it over the interface.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/SettingsFile.h"
#include "archive/CVnxArchive.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Spawn uses execve, which does not search PATH, so this has to be a full path. The same string is
// expected in the Exec line of the activation file.
const fs::path kProgram = fs::path(TRIVAULT_BINARY_DIR) / "main/tests/trivault-scripted";
constexpr char kBusName[] = "com.kestrova.Trivault";
constexpr char kFactoryPath[] = "/com/kestrova/Trivault";
constexpr char kAppInterface[] = "com.kestrova.Trivault.IApplication";

// QtDBus wants an application object; the test binary's one lives to the end of the process.
void EnsureCoreApp() {
    // QCoreApplication keeps references to argc and argv, so both must live as long as it does;
    // hence the statics.
    static int argc = 1;
    static char name[] = "main_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

using testsupport::ReadText;
using testsupport::WriteTetrahedron;

// Checks every 50 ms, so 5000 allows 100 checks before the last one. It sleeps on the calling
// thread and runs no event loop, so only conditions that change outside this thread can come true
// here.
bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Catches a condition that came true during the last sleep, and gives a wait of 0 ms its one
    // check.
    return done();
}

// Signal 0 delivers nothing and only tests whether the process exists. The guard matters because
// kill treats 0 and negative ids as groups of processes, and -1, the fixture's initial value, as
// every process it may signal.
bool IsRunning(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Gives each test its own folders, environment and session bus. StartBus comes first, since it
// registers the program and connects the client; CreateObject then makes the bus start the program
// and stores its unique name and process id, which Call, Visible and EndsWithin rely on. The
// prompt log and the files in the work folder show what the program did.
class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once, but TearDown still runs; the ids are then still -1 and
        // there is no connection, so it has nothing to stop.
        if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
        EnsureCoreApp();
        // The runtime folder is then narrowed to its owner, as the XDG base directory rules demand
        // of XDG_RUNTIME_DIR.
        for (const char* sub : {"data", "config", "home", "runtime", "work", "extensions"})
            fs::create_directories(dir / sub);
        ::chmod((dir / "runtime").c_str(), 0700);
        // Only these two parts exist beforehand; the tests name x.vnx and missing.vnx knowing that
        // they are absent.
        for (const char* name : {"a.stl", "b.stl"}) WriteTetrahedron(dir / "work" / name);
        address = "unix:path=" + (dir / "bus").string();
        // This is the whole environment of the spawned processes, not an addition to the test's
        // own. The bus daemon hands its environment on to the programs it activates, so whatever
        // the server needs must be in here before the daemon starts.
        env = {"PATH=/usr/bin:/bin", "HOME=" + (dir / "home").string(),
               "XDG_DATA_HOME=" + (dir / "data").string(),
               "XDG_CONFIG_HOME=" + (dir / "config").string(),
               // Start-up registers the file-manager extension; never into the system's folder.
               "TRIVAULT_NAUTILUS_EXTENSION_DIR=" + (dir / "extensions").string(),
               "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
               "DBUS_SESSION_BUS_ADDRESS=" + address, "QT_QPA_PLATFORM=offscreen",
               "TRIVAULT_PROMPT_LOG=" + (dir / "prompts.log").string()};
    }
    void TearDown() override {
        if (dir.empty()) return;
        // A sanitizer build of the program reports there, and the program has ended by now.
        const std::string output = ReadText(dir / "output.log");
        // UndefinedBehaviorSanitizer words its reports as "runtime error", so a search for
        // "Sanitizer" alone could miss them.
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos);
        EXPECT_EQ(output.find("runtime error"), std::string::npos);
        // Comes after the two checks above so that a failure of theirs prints the log as well.
        if (HasFailure()) std::fprintf(stderr, "%s", output.c_str());
        // The fixture's handle goes first, then Qt's named entry, because the connection closes
        // only with its last reference.
        bus.reset();
        if (connected) QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        // Reached when a test failed before its server ended. The bus daemon started that process,
        // so it cannot be waited for here, unlike the daemon itself, which is this test's child.
        if (IsRunning(serverPid)) ::kill(serverPid, SIGKILL);
        if (busPid > 0) {
            ::kill(busPid, SIGTERM);
            ::waitpid(busPid, nullptr, 0);
        }
    }

    // Starts `args` with the private environment, its output in the scratch folder's log. The
    // child is ended with this test process should the test die on the way.
    pid_t Spawn(const std::vector<std::string>& args) {
        // Both arrays are built before the fork. QtDBus may have threads running, and the child of
        // a process with threads may call only async-signal-safe functions until it executes,
        // which rules out allocating there. The pointers refer to strings in `args` and `env`,
        // which stay unchanged until then.
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const std::string log = (dir / "output.log").string();
        // Taken before the fork, so that the child can tell its real parent from one that adopted
        // it.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        // Also returns the -1 of a failed fork, which is why callers check for a positive id.
        if (pid != 0) return pid;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between the fork and the prctl call, and then no death signal
        // would ever come.
        if (::getppid() != parent) ::_exit(127);
        // Appending lets the registration run, the daemon and the activated programs share one log
        // without overwriting each other. If it cannot be opened, the child goes on with the
        // inherited output.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    // Registers the program (which writes the activation file) and starts a bus whose
    // activation folder is the private data folder's.
    void StartBus(const std::string& answers) {
        // Must precede both Spawn calls: the daemon passes the answers to the program it activates
        // later, and its environment is fixed once it runs.
        env.push_back("TRIVAULT_PROMPT_ANSWERS=" + answers);
        const pid_t reg = Spawn({kProgram.string(), "-RegServer"});
        ASSERT_GT(reg, 0);
        int status = -1;
        // Waiting for the end of the registration makes sure the activation file is complete
        // before it is read below and before the daemon looks for services.
        ASSERT_EQ(::waitpid(reg, &status, 0), reg);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const fs::path services = dir / "data/dbus-1/services";
        ASSERT_EQ(ReadText(services / "com.kestrova.Trivault.service"),
                  "[D-BUS Service]\nName=com.kestrova.Trivault\nExec=" + kProgram.string() +
                      " -Automation\n");

        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon reads it.
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>"
            << address << "</listen>\n  <auth>EXTERNAL</auth>\n  <servicedir>" << services.string()
            << "</servicedir>\n  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n</busconfig>\n";
        // With --nofork the daemon stays the spawned process, so busPid is the id that TearDown
        // must end and wait for.
        busPid = Spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                        "--config-file=" + (dir / "bus.conf").string()});
        ASSERT_GT(busPid, 0);
        // The socket file shows up once the daemon has bound its address; connecting earlier would
        // fail.
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "bus"); }, 5000));
        // A connection of its own under the name "client", so that one test process can hold
        // several clients on the same bus.
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(address), QStringLiteral("client")));
        connected = true;
        ASSERT_TRUE(bus->isConnected()) << bus->lastError().message().toStdString();
    }

    // Activates a program and asks its factory for an object; remembers the program's unique
    // name and process.
    QString CreateObject() {
        // Addressed to the well-known name, which makes the bus start the program if nobody owns
        // it. The 20 seconds therefore have to cover the program's start as well.
        QDBusMessage call = QDBusMessage::createMethodCall(
            kBusName, kFactoryPath, "com.kestrova.Trivault.ClassFactory", "CreateObject");
        QDBusMessage reply = bus->call(call, QDBus::Block, 20000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        // The sender of a reply is the program's unique name. Later calls go there, so they reach
        // this very process and can never activate a new one.
        server = reply.service();
        // The program is not a child of the test, so its process id has to be asked of the bus.
        serverPid = pid_t(bus->interface()->servicePid(server).value());
        return reply.arguments().value(0).value<QDBusObjectPath>().path();
    }

    // Blocks until the reply or for 20 seconds. An error comes back as an ordinary message of type
    // ErrorMessage, so tests can examine refusals that they expect.
    QDBusMessage Call(const QString& path, const char* method, const QVariantList& args = {},
                      const char* interface = kAppInterface) {
        QDBusMessage call = QDBusMessage::createMethodCall(server, path, interface, method);
        call.setArguments(args);
        return bus->call(call, QDBus::Block, 20000);
    }
    // An error reply fails the test here and, having no bool argument, reads as false.
    bool BoolReply(const QDBusMessage& reply) {
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).toBool();
    }
    // The standard Get returns its value wrapped in a variant, so callers unwrap a QDBusVariant
    // before they read the bool.
    QDBusMessage Visible(const QString& path) {
        return Call(path, "Get", {QString(kAppInterface), QStringLiteral("Visible")},
                    "org.freedesktop.DBus.Properties");
    }
    bool EndsWithin(int milliseconds) {
        return WaitUntil([&] { return !IsRunning(serverPid); }, milliseconds);
    }
    std::string Prompts() { return ReadText(dir / "prompts.log"); }
    // An empty name yields the folder with a trailing slash, ".../work/", because appending an
    // empty path adds the separator.
    std::string Work(const char* name) { return (dir / "work" / name).string(); }

    // Declared before `dir`, which is initialised from it; members are built in this order and
    // destroyed in reverse.
    testsupport::TempFolder temp{"bus"};
    fs::path dir = temp.Path();
    std::string address;
    std::vector<std::string> env;
    pid_t busPid = -1;
    pid_t serverPid = -1;
    std::unique_ptr<QDBusConnection> bus;
    bool connected = false;
    QString server;
};

TEST_F(AutomationTest, AnActivatedServerServesOneClientAndEndsWithItsRelease) {
    // Every question is answered with no, so the offer to create missing.vnx is declined, and yet
    // HandleFiles below is expected to return true.
    StartBus("no");
    const QString path = CreateObject();
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(IsRunning(serverPid));

    // An activated program must start without showing its window.
    const QDBusMessage visible = Visible(path);
    ASSERT_EQ(visible.type(), QDBusMessage::ReplyMessage) << visible.errorMessage().toStdString();
    EXPECT_FALSE(visible.arguments().value(0).value<QDBusVariant>().variant().toBool());

    // The interface file describes the object, as the type library did.
    const QDBusMessage description =
        Call(path, "Introspect", {}, "org.freedesktop.DBus.Introspectable");
    EXPECT_TRUE(description.arguments().value(0).toString().contains(
        QStringLiteral("<method name=\"AddToFile\">")));

    EXPECT_TRUE(BoolReply(Call(path, "OpenDoc", {QString::fromStdString(Work("x.vnx"))})));
    EXPECT_TRUE(BoolReply(Call(path, "AddSTL", {QString::fromStdString(Work("a.stl"))})));
    const QString missing = QString::fromStdString(Work("missing.vnx"));
    EXPECT_TRUE(BoolReply(
        Call(path, "HandleFiles", {QStringList{missing}, QString::fromStdString(Work(""))})));
    // The log holds the line break inside a message as the four visible characters \r\n, while a
    // real newline ends each entry. OpenDoc and AddSTL leave only a notice with their argument;
    // HandleFiles is the one that asks.
    EXPECT_EQ(Prompts(), "inform OpenDoc\\r\\n" + Work("x.vnx") + "\ninform AddSTL\\r\\n" +
                             Work("a.stl") + "\nask File '" + Work("missing.vnx") +
                             "' does not exist, do you want to create new?\n");
    EXPECT_FALSE(fs::exists(Work("x.vnx")));
    EXPECT_FALSE(fs::exists(Work("missing.vnx")));
    // Reads the file on disk while the program still runs, so the setting must already have been
    // written. The value expected is the folder given to HandleFiles, trailing slash included.
    SettingsFile settings(dir / "config/trivault/trivault.conf");
    EXPECT_EQ(settings.GetString("LastOpenFolder", ""), Work(""));

    // Single use: the factory of this program refuses a second object.
    const QDBusMessage second =
        Call(kFactoryPath, "CreateObject", {}, "com.kestrova.Trivault.ClassFactory");
    EXPECT_EQ(second.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(second.errorName().toStdString(), "com.kestrova.Trivault.Error.FactoryUsed");

    // Another client may not use this client's object.
    QDBusConnection other =
        QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("other"));
    QDBusMessage foreign = QDBusMessage::createMethodCall(server, path, kAppInterface, "AddSTL");
    foreign.setArguments({QStringLiteral("x")});
    QDBusMessage foreignShow =
        QDBusMessage::createMethodCall(server, path, "org.freedesktop.DBus.Properties", "Set");
    foreignShow.setArguments({QString(kAppInterface), QStringLiteral("Visible"),
                              QVariant::fromValue(QDBusVariant(true))});
    // Ownership has to hold on both ways in, the interface's own methods and the standard property
    // setter.
    for (const QDBusMessage& call : {foreign, foreignShow}) {
        SCOPED_TRACE(call.member().toStdString());
        EXPECT_EQ(other.call(call, QDBus::Block, 20000).errorName().toStdString(),
                  "com.kestrova.Trivault.Error.NotOwner");
    }
    // The refused Set must not have shown the window before it was turned down.
    EXPECT_FALSE(Visible(path).arguments().value(0).value<QDBusVariant>().variant().toBool());
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));

    EXPECT_EQ(Call(path, "Release", {}, "com.kestrova.Trivault.Object").type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(EndsWithin(10000));
}

// Checks that a hand-over without any prompt writes the archive, and that the program waits for
// the release before it ends.
TEST_F(AutomationTest, AddToFileMakesTheArchiveAndTheProgramEndsAfterRelease) {
    StartBus("");
    const QString path = CreateObject();
    ASSERT_FALSE(path.isEmpty());
    const QStringList parts{QString::fromStdString(Work("a.stl")),
                            QString::fromStdString(Work("b.stl"))};
    EXPECT_TRUE(BoolReply(
        Call(path, "AddToFile", {parts, QString::fromStdString(Work("out.vnx")), QString()})));
    EXPECT_TRUE(IsRunning(serverPid));  // still held by the client
    EXPECT_EQ(Prompts(), "");
    Call(path, "Release", {}, "com.kestrova.Trivault.Object");
    EXPECT_TRUE(EndsWithin(10000));

    // Opened only after the program has ended, so the check reads what was finally left on disk.
    CVnxArchive archive;
    ASSERT_GE(archive.OpenArchive(Work("out.vnx")), 0);
    EXPECT_EQ(archive.Parts().size(), 2u);
}

// A question runs an event loop that still delivers calls. A second hand-over that comes
// then must wait: run at once, it would close the document the first one is still adding to.
TEST_F(AutomationTest, ACallThatComesWhileAQuestionIsOpenWaitsForTheCallBefore) {
    // Pushed before StartBus, since the daemon's copy of the environment is the one the program
    // gets.
    env.push_back("TRIVAULT_PROMPT_WAIT_MS=1500");
    std::ofstream(Work("notes.txt")) << "not a part";
    StartBus("yes");
    const QString path = CreateObject();
    ASSERT_FALSE(path.isEmpty());
    // Sends without waiting for the reply; the blocking Call would hold back the second request
    // until the first was done.
    const auto addTo = [&](const QStringList& files, const char* archive) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(server, path, kAppInterface, "AddToFile");
        call.setArguments({files, QString::fromStdString(Work(archive)), QString()});
        return bus->asyncCall(call, 20000);
    };
    std::vector<int> replies;
    QEventLoop loop;
    // Records the replies in the order they arrive and ends the loop at the second. The finished
    // signal needs a running event loop, so nothing is recorded before loop.exec(). Each watcher
    // deletes itself through deleteLater, as it is still emitting its signal at that point.
    const auto watch = [&](const QDBusPendingCall& call, int which) {
        auto* watcher = new QDBusPendingCallWatcher(call);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&, which, watcher] {
            EXPECT_FALSE(watcher->isError()) << which << watcher->error().message().toStdString();
            replies.push_back(which);
            watcher->deleteLater();
            if (replies.size() == 2) loop.quit();
        });
    };
    // The first stops at the question whether to go on after notes.txt ...
    watch(addTo({QString::fromStdString(Work("notes.txt")), QString::fromStdString(Work("a.stl"))},
                "first.vnx"),
          1);
    // Seen through the log file, because no reply can come while the question is open.
    ASSERT_TRUE(WaitUntil([&] { return Prompts().find("Continue") != std::string::npos; }, 10000));
    // ... and the second comes while it is open.
    watch(addTo({QString::fromStdString(Work("b.stl"))}, "second.vnx"), 2);
    // Ends the loop if a reply is lost, so the comparison below fails instead of the test hanging.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(replies, (std::vector<int>{1, 2}));
    ASSERT_TRUE(IsRunning(serverPid));
    Call(path, "Release", {}, "com.kestrova.Trivault.Object");
    EXPECT_TRUE(EndsWithin(10000));

    // Each archive must hold just its own part: first.vnx only "a", as notes.txt was passed over,
    // and second.vnx only "b". A mix-up of the two documents would change a count or a name.
    for (const auto& [archive, part] :
         {std::pair{"first.vnx", "a"}, std::pair{"second.vnx", "b"}}) {
        SCOPED_TRACE(archive);
        CVnxArchive model;
        ASSERT_GE(model.OpenArchive(Work(archive)), 0);
        ASSERT_EQ(model.Parts().size(), 1u);
        EXPECT_EQ(model.Parts()[0].name, part);
    }
}

// No Release is sent; losing the connection alone must end the program.
TEST_F(AutomationTest, AClientLeavingTheBusReleasesItsObject) {
    StartBus("");
    ASSERT_FALSE(CreateObject().isEmpty());
    // Both references have to go, the fixture's and Qt's named one, or the client would stay on
    // the bus. Clearing `connected` keeps TearDown from disconnecting again.
    bus.reset();  // the connection closes with its last reference
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    connected = false;
    EXPECT_TRUE(EndsWithin(10000));
}

TEST_F(AutomationTest, AShownWindowOutlivesTheObjectAndQuitEndsTheProgram) {
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit" : "release");
        // One bus serves both rounds. The first program has ended by the second round, so
        // CreateObject activates a new one and replaces `server` and `serverPid`.
        if (!bus) StartBus("");
        const QString path = CreateObject();
        ASSERT_FALSE(path.isEmpty());
        QDBusMessage set =
            QDBusMessage::createMethodCall(server, path, "org.freedesktop.DBus.Properties", "Set");
        set.setArguments({QString(kAppInterface), QStringLiteral("Visible"),
                          QVariant::fromValue(QDBusVariant(true))});
        ASSERT_EQ(bus->call(set, QDBus::Block, 20000).type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(Visible(path).arguments().value(0).value<QDBusVariant>().variant().toBool());
        if (quit) {
            Call(path, "Quit");
            EXPECT_TRUE(EndsWithin(10000));
            continue;
        }
        Call(path, "Release", {}, "com.kestrova.Trivault.Object");
        // The full 1.5 seconds pass when the test succeeds, because the program is expected still
        // to be running at their end.
        EXPECT_FALSE(EndsWithin(1500));  // the window holds it now, until the user ends it
        ::kill(serverPid, SIGTERM);
        EXPECT_TRUE(EndsWithin(10000));
    }
}

}  // namespace
