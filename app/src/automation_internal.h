#pragma once

// The bus objects behind CAutomationServer, described by the adaptors generated from
// app/dbus/com.kestrova.Trivault.xml. Each call is checked for who makes it, goes to one
// controller method, and a failure becomes an error reply.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <memory>
#include <vector>

class CApplication;
class CAutomationLocks;
class CTrivaultApp;

namespace automation {

inline constexpr char kFactoryPath[] = "/com/kestrova/Trivault";
inline constexpr char kObjectPathPrefix[] = "/com/kestrova/Trivault/Application";
// Error names of replies that leave the process; never renamed.
inline constexpr char kErrorFactoryUsed[] = "com.kestrova.Trivault.Error.FactoryUsed";
inline constexpr char kErrorNotOwner[] = "com.kestrova.Trivault.Error.NotOwner";
inline constexpr char kErrorFailed[] = "com.kestrova.Trivault.Error.Failed";

class Server;

// The class factory at /com/kestrova/Trivault.
class FactoryObject : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    explicit FactoryObject(Server& server) : m_server(server) {}

public Q_SLOTS:
    QDBusObjectPath CreateObject();

private:
    Server& m_server;
};

// One client's Application object. It answers the client that created it and no other, so it
// reads every message itself (property access included, which an adaptor would serve to any
// caller); its description is the generated adaptors'. The owner's calls run one at a time, in
// the order they come: one that comes during another (from a question's event loop) waits.
class ApplicationObject : public QDBusVirtualObject {
    Q_OBJECT

public:
    ApplicationObject(Server& server, std::unique_ptr<CApplication> application, QString owner,
                      QString path);
    ~ApplicationObject() override;

    const QString& Owner() const { return m_owner; }
    const QString& Path() const { return m_path; }
    // Lets go of the program's lock and of the object. A call of this object still running (a
    // question on screen runs a nested event loop, in which the client may release or leave)
    // finishes first.
    void Drop();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    struct Waiting {
        QDBusMessage message;
        QDBusConnection connection;
    };
    static bool IsIntrospection(const QDBusMessage& message);
    // Runs one call and sends its reply.
    void Answer(const QDBusMessage& message, const QDBusConnection& connection);
    // The reply to one call of the owner.
    QDBusMessage Dispatch(const QDBusMessage& call);
    QDBusMessage Property(const QDBusMessage& call);
    void Finish();

    Server& m_server;
    std::unique_ptr<CApplication> m_application;
    QString m_owner;
    QString m_path;
    int m_busy = 0;  // calls of this object in progress
    // The owner's calls that came while one was in progress, in the order they came.
    std::deque<Waiting> m_waiting;
    bool m_dropped = false;
    bool m_finished = false;
};

class Server : public QObject {
    Q_OBJECT

public:
    Server(CTrivaultApp& app, CAutomationLocks& locks);
    ~Server() override;

    bool Start();
    void Revoke();
    int ObjectCount() const { return int(m_objects.size()); }

    // A new object for `owner`; an empty path with `error` set when the factory is spent.
    QDBusObjectPath Create(const QString& owner, QString& error);
    // Takes the object off the bus and lets go of it.
    void ReleaseObject(ApplicationObject* object);

private Q_SLOTS:
    void OnOwnerGone(const QString& name);
    void OnUnclaimed();

private:
    CTrivaultApp& m_app;
    CAutomationLocks& m_locks;
    QDBusConnection m_bus;
    FactoryObject m_factory;
    QDBusServiceWatcher m_watcher;
    QTimer m_unclaimed;
    std::vector<ApplicationObject*> m_objects;  // owned; deleted through deleteLater
    unsigned m_serial = 0;
    bool m_used = false;
    bool m_revoked = false;
    bool m_serving = false;
};

}  // namespace automation
