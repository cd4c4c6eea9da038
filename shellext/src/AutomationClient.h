#pragma once

#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace shellext {

// Whether `text` can travel as a bus string (valid UTF-8, as every path the interface carries
// must be). A selection with a name that cannot is offered no entries: the program would start
// only to be handed nothing.
bool IsBusString(const std::string& text);

// The program's automation object, reached over the session bus:
//
//   com.kestrova.Trivault  /com/kestrova/Trivault  ClassFactory.CreateObject() -> o
//
// The bus starts the program (-Automation) when it does not run. Each object belongs to its own
// program instance, which gives up the well-known name once it has handed the object out, so
// every later call goes to the unique name that answered CreateObject.
//
// The client has a bus connection of its own: the host's shared connection stays untouched,
// and when the client goes away the program sees its unique name leave and drops the object.
class AutomationClient {
public:
    AutomationClient() = default;
    ~AutomationClient();
    AutomationClient(const AutomationClient&) = delete;
    AutomationClient& operator=(const AutomationClient&) = delete;

    // Connects and creates the object; false when either fails (no bus, no program, the
    // program would not start or answered with an error).
    bool Create();
    // Each is true when the call was made and answered with its declared result. The program's
    // Boolean result is not looked at: it reports its own failures to the user.
    bool SetVisible(bool visible);
    bool HandleFiles(const std::vector<std::string>& files, const std::string& curDir);
    bool AddToFile(const std::vector<std::string>& files, const std::string& vnxFileName,
                   const std::string& curDir);
    // Lets go of the object; the connection closes with the client.
    bool Release();

private:
    // Takes `args` (a floating reference, may be null) in every case.
    bool Call(const char* interface, const char* method, GVariant* args, const char* replyType,
              int timeoutMs);

    GDBusConnection* m_bus = nullptr;
    std::string m_server;  // the unique name of the program instance
    std::string m_object;  // the object's path there
};

}  // namespace shellext
