// The session-bus server of the automation interface.

#include "app/CAutomationServer.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/AppIdentity.h"
#include "app/CApplication.h"
#include "app/CDesktopIntegration.h"
#include "app/CTrivaultApp.h"
#include "automation_internal.h"
#include "trivaultadaptor.h"

namespace {

// Activation starts the program for a client that asks for an object at once; one started for
// nobody (a client that vanished, a stray call to the name) would otherwise wait for ever.
constexpr int kUnclaimedMilliseconds = 30000;
constexpr char kAppInterface[] = "com.kestrova.Trivault.IApplication";
constexpr char kObjectInterface[] = "com.kestrova.Trivault.Object";

std::string ToStd(const QString& text) { return text.toStdString(); }

// Keeps order and duplicates, as the client sent them.
std::vector<std::string> ToStd(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(size_t(list.size()));
    for (const QString& item : list) out.push_back(item.toStdString());
    return out;
}

void LogFailure(const char* where, const char* what) {
    std::fprintf(stderr, "trivault: automation %s failed: %s\n", where, what);
}

}  // namespace

// The order of the members matters: the server is destroyed first, and deleting its objects
// unlocks `locks`, which must still exist then.
struct CAutomationServer::Bus {
    explicit Bus(CTrivaultApp& app) : locks(app), server(app, locks) {}
    CAutomationLocks locks;
    automation::Server server;
};

namespace automation {

// Called through the factory's adaptor. No exception may leave this method, since its caller is
// Qt's message delivery; a failure becomes an error reply instead. Once sendErrorReply has run, Qt
// ignores the returned path.
QDBusObjectPath FactoryObject::CreateObject() {
    try {
        // For a call from the bus this is the sender's unique connection name. It becomes the
        // object's owner, the one client whose calls the object carries out.
        const QString caller = calledFromDBus() ? message().service() : QString();
        QString error;
        QDBusObjectPath path = m_server.Create(caller, error);
        if (path.path().isEmpty() && calledFromDBus())
            sendErrorReply(QString::fromLatin1(kErrorFactoryUsed), error);
        return path;
    } catch (const std::exception& e) {
        LogFailure("CreateObject", e.what());
    } catch (...) {
        LogFailure("CreateObject", "unknown exception");
    }
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(kErrorFailed),
                       QStringLiteral("the object could not be made"));
    return {};
}

// The server is the QObject parent, so an object that was released but not yet deleted still goes
// with the server.
ApplicationObject::ApplicationObject(Server& server, std::unique_ptr<CApplication> application,
                                     QString owner, QString path)
    : QDBusVirtualObject(&server),
      m_server(server),
      m_application(std::move(application)),
      m_owner(std::move(owner)),
      m_path(std::move(path)) {}

ApplicationObject::~ApplicationObject() = default;

// Marks the object as given up. While a call is in progress the CApplication must stay, so Finish
// is left to handleMessage. On Release, for example, m_busy is 1 here: only the flag is set, the
// reply is sent, and then the object finishes.
void ApplicationObject::Drop() {
    if (m_dropped) return;
    m_dropped = true;
    if (m_busy == 0) Finish();
}

// Destroying the CApplication gives back its lock, which may end the program. The object itself
// goes through deleteLater because handleMessage may still be running on it further up the stack.
void ApplicationObject::Finish() {
    if (m_finished) return;
    m_finished = true;
    m_application.reset();
    deleteLater();
}

// Joins the interface descriptions stored in the two generated adaptor classes. They only describe
// here: the calls themselves are matched by hand in Dispatch and Property, which have to agree
// with them.
QString ApplicationObject::introspect(const QString&) const {
    QString text;
    for (const QMetaObject* meta :
         {&IApplicationAdaptor::staticMetaObject, &ObjectAdaptor::staticMetaObject}) {
        text += QString::fromUtf8(
            meta->classInfo(meta->indexOfClassInfo("D-Bus Introspection")).value());
    }
    return text;
}

// Entry point for each message sent to the object's path. Returning true means the message is
// answered or queued; false leaves it to Qt.
bool ApplicationObject::handleMessage(const QDBusMessage& message,
                                      const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // A question on screen runs a nested event loop, which still delivers calls: one of the
    // owner's that comes while another is in progress waits for it, in order, so that nothing
    // runs on a document (or closes it) that the call in progress still uses.
    if (m_busy > 0 && message.service() == m_owner && !IsIntrospection(message)) {
        // The connection is kept with the message so that the reply can be sent later. Calls from
        // other clients and introspection are not queued, as they never reach the CApplication.
        m_waiting.push_back({message, connection});
        return true;
    }
    Answer(message, connection);
    // Only the outermost call finds m_busy back at 0 and works off the queue. If AddToFile and
    // Release arrive during HandleFiles, they run afterwards in that order; whatever is queued
    // behind Release then gets the not-owner error, because m_dropped is set.
    while (m_busy == 0 && !m_waiting.empty()) {
        // Taken off the queue before it is answered, since answering may run an event loop that
        // adds further calls to m_waiting.
        const Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        Answer(next.message, next.connection);
    }
    // The reply goes out before the program can end: letting go of the lock only queues that.
    if (m_dropped && m_busy == 0) Finish();
    return true;
}

bool ApplicationObject::IsIntrospection(const QDBusMessage& message) {
    return message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
           message.member() == QLatin1String("Introspect");
}

// Sends at most one reply per call. The ownership test stands before Dispatch, so Dispatch can
// rely on m_application being there: it is reset only after m_dropped is set.
void ApplicationObject::Answer(const QDBusMessage& message, const QDBusConnection& connection) {
    QDBusMessage reply;
    if (IsIntrospection(message)) {
        // The description is public, as the installed interface file is.
        reply = message.createReply(
            QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                           "Introspection 1.0//EN\"\n \"http://www.freedesktop.org/"
                           "standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
            introspect(m_path) + QStringLiteral("</node>\n"));
    } else if (message.service() != m_owner || m_dropped) {
        reply = message.createErrorReply(QString::fromLatin1(kErrorNotOwner),
                                         QStringLiteral("the object belongs to another client"));
    } else {
        // While this count is above 0, the owner's further calls are queued and Finish is put off.
        // Both handlers below end before the count falls, so an exception cannot leave the object
        // busy for ever.
        ++m_busy;
        try {
            reply = Dispatch(message);
        } catch (const std::exception& e) {
            // The exception's own text goes to stderr only; the client gets a fixed message.
            LogFailure("call", e.what());
            reply = message.createErrorReply(QString::fromLatin1(kErrorFailed),
                                             QStringLiteral("the call failed"));
        } catch (...) {
            LogFailure("call", "unknown exception");
            reply = message.createErrorReply(QString::fromLatin1(kErrorFailed),
                                             QStringLiteral("the call failed"));
        }
        --m_busy;
    }
    // A call sent without wanting a reply is carried out all the same; only its answer is dropped.
    if (message.isReplyRequired()) connection.send(reply);
}

// Finds the method by interface, name and exact signature. D-Bus lets a caller leave the interface
// out, so an empty one matches both of the object's interfaces.
QDBusMessage ApplicationObject::Dispatch(const QDBusMessage& call) {
    const QString interface = call.interface();
    const QString member = call.member();
    const QString signature = call.signature();
    const QVariantList args = call.arguments();
    // The signature must match in full, which is what makes the args[] indexes below valid: "asss"
    // is one string array followed by two strings, so args[0] to args[2] exist with those types.
    const auto is = [&](const char* name, const char* in) {
        return member == QLatin1String(name) && signature == QLatin1String(in);
    };
    if (interface == QLatin1String("org.freedesktop.DBus.Properties")) return Property(call);
    const bool application = interface.isEmpty() || interface == QLatin1String(kAppInterface);
    const bool object = interface.isEmpty() || interface == QLatin1String(kObjectInterface);
    if (application) {
        if (is("Quit", "")) {
            m_application->Quit();
            return call.createReply();
        }
        if (is("OpenDoc", "s"))
            return call.createReply(m_application->OpenDoc(ToStd(args[0].toString())));
        if (is("AddSTL", "s"))
            return call.createReply(m_application->AddSTL(ToStd(args[0].toString())));
        if (is("HandleFiles", "ass"))
            return call.createReply(m_application->HandleFiles(ToStd(args[0].toStringList()),
                                                               ToStd(args[1].toString())));
        if (is("AddToFile", "asss"))
            return call.createReply(m_application->AddToFile(ToStd(args[0].toStringList()),
                                                             ToStd(args[1].toString()),
                                                             ToStd(args[2].toString())));
    }
    if (object && is("Release", "")) {
        // The object outlives this line because its own call still counts in m_busy, so the reply
        // can be made and sent before it finishes.
        m_server.ReleaseObject(this);
        return call.createReply();
    }
    return call.createErrorReply(
        QDBusError::UnknownMethod,
        QStringLiteral("no method %1 with arguments (%2)").arg(member, signature));
}

// Answers the standard property interface for the single property Visible. An empty interface name
// in the first argument counts as the application's.
QDBusMessage ApplicationObject::Property(const QDBusMessage& call) {
    const QString member = call.member();
    const QVariantList args = call.arguments();
    const bool ours = !args.isEmpty() && (args[0].toString().isEmpty() ||
                                          args[0].toString() == QLatin1String(kAppInterface));
    // For a foreign interface GetAll answers with an empty map, whereas Get and Set answer with an
    // error.
    if (member == QLatin1String("GetAll") && call.signature() == QLatin1String("s")) {
        QVariantMap all;
        if (ours) all.insert(QStringLiteral("Visible"), m_application->GetVisible());
        return call.createReply(all);
    }
    const bool visible = ours && args.size() >= 2 && args[1].toString() == QLatin1String("Visible");
    // The wrapping in QDBusVariant gives the reply the type "v" that Get promises; a bare bool
    // would go out as "b".
    if (member == QLatin1String("Get") && call.signature() == QLatin1String("ss") && visible)
        return call.createReply(QVariant::fromValue(QDBusVariant(m_application->GetVisible())));
    if (member == QLatin1String("Set") && call.signature() == QLatin1String("ssv") && visible) {
        const QVariant value = args[2].value<QDBusVariant>().variant();
        // Checked before toBool, which would also convert other types: the integer 1 would pass as
        // true.
        if (value.typeId() != QMetaType::Bool)
            return call.createErrorReply(QDBusError::InvalidArgs,
                                         QStringLiteral("Visible is a boolean"));
        m_application->SetVisible(value.toBool());
        return call.createReply();
    }
    return call.createErrorReply(QDBusError::UnknownProperty,
                                 QStringLiteral("no such property or access"));
}

// Only prepares: nothing is visible on the bus until Start. The watcher reports names that leave
// the bus, which is how a client that ends without calling Release is noticed.
Server::Server(CTrivaultApp& app, CAutomationLocks& locks)
    : m_app(app), m_locks(locks), m_bus(QDBusConnection::sessionBus()), m_factory(*this) {
    // Owned by the factory as its child. It has to be attached before Start registers the factory,
    // which exports its adaptors.
    new ClassFactoryAdaptor(&m_factory);
    m_watcher.setConnection(m_bus);
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &Server::OnOwnerGone);
    m_unclaimed.setSingleShot(true);
    connect(&m_unclaimed, &QTimer::timeout, this, &Server::OnUnclaimed);
}

// Objects leave the bus before they are deleted, so no call can reach one that is gone. Each
// deletion gives back a lock, so m_locks must still be alive here.
Server::~Server() {
    for (ApplicationObject* object : m_objects) {
        m_bus.unregisterObject(object->Path());
        delete object;
    }
    if (m_serving) m_bus.unregisterObject(QString::fromLatin1(kFactoryPath));
}

bool Server::Start() {
    if (m_serving) return true;
    if (!m_bus.isConnected()) return false;
    // The factory goes on the bus before the name does: clients find the program by its name, and
    // a call may come as soon as that is taken.
    if (!m_bus.registerObject(QString::fromLatin1(kFactoryPath), &m_factory,
                              QDBusConnection::ExportAdaptors))
        return false;
    m_serving = true;
    if (!m_bus.registerService(QString::fromLatin1(trivault::kBusName))) return false;
    // Create stops this timer; if it runs out after 30 seconds, OnUnclaimed decides whether to
    // exit.
    m_unclaimed.start(kUnclaimedMilliseconds);
    return true;
}

// Gives up the name only. The factory and an object already made stay registered and go on
// answering under the connection's unique name. Nothing here resets m_revoked, so Create refuses
// from now on.
void Server::Revoke() {
    if (m_revoked) return;
    m_revoked = true;
    if (m_serving) m_bus.unregisterService(QString::fromLatin1(trivault::kBusName));
}

// Makes the one object this program hands out. m_used stays set after a release, so a second
// request is refused even when the first client has gone. A refusal is an empty path with the
// reason in `error`.
QDBusObjectPath Server::Create(const QString& owner, QString& error) {
    if (m_used || m_revoked) {
        error = QStringLiteral("this program serves one client; ask the bus name for another");
        return {};
    }
    m_used = true;
    m_unclaimed.stop();
    // The next client's activation starts a program of its own.
    Revoke();
    const QString path = QString::fromLatin1(kObjectPathPrefix) + QString::number(++m_serial);
    // The CApplication takes its lock in its constructor, so the program counts as in use before
    // the client learns the path.
    auto* object = new ApplicationObject(
        *this, std::make_unique<CApplication>(m_app, m_app.GetSettings(), m_locks), owner, path);
    m_objects.push_back(object);
    m_bus.registerVirtualObject(path, object);
    // An owner is missing when the call did not come from the bus, and then there is no name to
    // watch. For an owner already gone, the release is queued with a zero timer, so Create returns
    // before the object is dropped.
    if (!owner.isEmpty()) {
        m_watcher.addWatchedService(owner);
        // The client may have left before the watch was set.
        if (!m_bus.interface()->isServiceRegistered(owner).value())
            QTimer::singleShot(0, this, [this, owner] { OnOwnerGone(owner); });
    }
    return QDBusObjectPath(path);
}

// Reached from the client's Release and from OnOwnerGone. Whichever comes second no longer finds
// the object in the list and does nothing. Drop comes last because it may give back the last lock
// and so end the program.
void Server::ReleaseObject(ApplicationObject* object) {
    auto it = std::find(m_objects.begin(), m_objects.end(), object);
    if (it == m_objects.end()) return;
    m_objects.erase(it);
    m_bus.unregisterObject(object->Path());
    // The watch is set per name, not per object, so it stays while another object has the same
    // owner.
    const QString owner = object->Owner();
    if (std::none_of(m_objects.begin(), m_objects.end(),
                     [&](ApplicationObject* o) { return o->Owner() == owner; }))
        m_watcher.removeWatchedService(owner);
    object->Drop();
}

void Server::OnOwnerGone(const QString& name) {
    // Collected first, because ReleaseObject erases from m_objects and would upset a loop running
    // over it.
    std::vector<ApplicationObject*> gone;
    for (ApplicationObject* object : m_objects)
        if (object->Owner() == name) gone.push_back(object);
    for (ApplicationObject* object : gone) ReleaseObject(object);
}

// A visible window means someone is using the program even though no client asked for an object,
// so it stays.
void Server::OnUnclaimed() {
    if (!m_used && !m_app.IsMainWindowVisible()) m_app.OnAppExit();
}

}  // namespace automation

CAutomationServer::CAutomationServer(CDesktopIntegration& integration)
    : m_integration(integration) {}

CAutomationServer::~CAutomationServer() {
    // The application may be gone before its host: the objects go without ending anything.
    if (m_bus) m_bus->locks.Disarm();
}

// Has to come before RegisterClassFactories, which returns false without an application.
void CAutomationServer::Attach(CTrivaultApp& app) { m_app = &app; }

bool CAutomationServer::RegisterServer() { return m_integration.RegisterServer(); }
bool CAutomationServer::UnregisterServer() { return m_integration.UnregisterServer(); }

bool CAutomationServer::RegisterClassFactories() {
    // The bus is reached only here: an interactive start needs none.
    if (!m_app) return false;
    // Made once and kept after a revoke, because it holds the locks and the object a client may
    // still be using.
    if (!m_bus) m_bus = std::make_unique<Bus>(*m_app);
    return m_bus->server.Start();
}

// Turns away new clients only; an object already handed out keeps working.
void CAutomationServer::RevokeClassFactories() {
    if (m_bus) m_bus->server.Revoke();
}

// Counts locks, not listed objects: one that was released while its call is still running remains
// a client until that call ends.
bool CAutomationServer::HasClients() const { return m_bus && m_bus->locks.Count() > 0; }

// The registration calls from here on go straight to m_integration and need neither the bus nor an
// attached application.
bool CAutomationServer::IsExtensionRegistered() { return m_integration.IsExtensionRegistered(); }
ExtensionState CAutomationServer::ExtensionStatus() { return m_integration.ExtensionStatus(); }
bool CAutomationServer::RegisterExtension(bool silent) {
    return m_integration.RegisterExtension(silent);
}
bool CAutomationServer::UnregisterExtension() { return m_integration.UnregisterExtension(); }
bool CAutomationServer::IsShortcutPresent() { return m_integration.IsShortcutPresent(); }
bool CAutomationServer::CreateShortcut() { return m_integration.CreateShortcut(); }
bool CAutomationServer::RemoveShortcut() { return m_integration.RemoveShortcut(); }
bool CAutomationServer::IsExtensionProvidedBySystem() {
    return m_integration.IsExtensionProvidedBySystem();
}
bool CAutomationServer::IsShortcutProvidedBySystem() {
    return m_integration.IsShortcutProvidedBySystem();
}
