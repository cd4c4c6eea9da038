#pragma once

#include <sys/types.h>

#include <string>

// What a process of ours must not leave behind when SIGINT, SIGTERM or SIGHUP ends it: the
// temporary file of a save under way, an archive it created empty and has not written yet, the
// worker processes it started. Each is a token that is dropped once the thing is done.
//
// InstallSignalCleanup sets a handler for the three signals that, in whichever thread it runs,
// does only async-signal-safe work: it passes the signal on to the processes given and waits for
// them, removes each file given that is still the very file (and, where asked, still empty),
// and then ends the process by the same signal, so that the caller sees the usual status (130
// after SIGINT).
void InstallSignalCleanup();

// In a child just forked: forgets what the parent gave, which is the parent's to tidy.
void ForgetSignalCleanupAfterFork();

class MSignalCleanup {
public:
    MSignalCleanup() = default;
    ~MSignalCleanup() { Dismiss(); }
    MSignalCleanup(const MSignalCleanup&) = delete;
    MSignalCleanup& operator=(const MSignalCleanup&) = delete;
    MSignalCleanup(MSignalCleanup&& other) noexcept;
    MSignalCleanup& operator=(MSignalCleanup&& other) noexcept;

    // Removes `path` if, when the signal comes, it still names the file `fd` is open on (and,
    // with `onlyIfEmpty`, that file holds no bytes). Does nothing when `fd` cannot be looked at
    // or every place is taken: the tidying is a courtesy, never a reason to fail.
    static MSignalCleanup RemoveFile(const std::string& path, int fd, bool onlyIfEmpty);
    // Sends the signal on to the process `pid` and waits for it to end.
    static MSignalCleanup EndProcess(pid_t pid);

    void Dismiss();

private:
    int m_slot = -1;
};
