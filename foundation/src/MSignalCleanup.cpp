#include "foundation/MSignalCleanup.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace {

enum SlotState : int { kFree, kFilling, kArmed, kTaken };
// The handler may touch only what needs no lock.
static_assert(std::atomic<int>::is_always_lock_free);

// Fixed places, so that the handler reads nothing that is allocated or moved while it runs.
struct Slot {
    std::atomic<int> state{kFree};
    pid_t pid = 0;  // a process to end, or 0 for a file
    dev_t device = 0;
    ino_t inode = 0;
    bool onlyIfEmpty = false;
    char path[PATH_MAX] = {};
};

constexpr int kSlots = 64;
Slot g_slots[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int TakeSlot() {
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slots[i].state.compare_exchange_strong(expected, kFilling)) return i;
    }
    return -1;
}

void OnSignal(int sig) {
    const int savedErrno = errno;
    // Processes first: each tidies its own files before this one goes.
    for (Slot& slot : g_slots)
        if (slot.state.load() == kArmed && slot.pid > 0) ::kill(slot.pid, sig);
    for (Slot& slot : g_slots) {
        int expected = kArmed;
        if (slot.pid <= 0 || !slot.state.compare_exchange_strong(expected, kTaken)) continue;
        while (::waitpid(slot.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (Slot& slot : g_slots) {
        int expected = kArmed;
        if (slot.pid > 0 || !slot.state.compare_exchange_strong(expected, kTaken)) continue;
        struct stat named {};
        if (::lstat(slot.path, &named) == 0 && named.st_dev == slot.device &&
            named.st_ino == slot.inode && (!slot.onlyIfEmpty || named.st_size == 0))
            ::unlink(slot.path);
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(sig, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    errno = savedErrno;
}

}  // namespace

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A second signal waits until the first one's tidying is done.
    for (const int sig : kSignals) sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (const int sig : kSignals) {
        struct sigaction before {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

void ForgetSignalCleanupAfterFork() {
    for (Slot& slot : g_slots) slot.state.store(kFree);
}

MSignalCleanup::MSignalCleanup(MSignalCleanup&& other) noexcept
    : m_slot(std::exchange(other.m_slot, -1)) {}

MSignalCleanup& MSignalCleanup::operator=(MSignalCleanup&& other) noexcept {
    if (this != &other) {
        Dismiss();
        m_slot = std::exchange(other.m_slot, -1);
    }
    return *this;
}

MSignalCleanup MSignalCleanup::RemoveFile(const std::string& path, int fd, bool onlyIfEmpty) {
    MSignalCleanup token;
    struct stat st {};
    if (path.size() >= PATH_MAX || ::fstat(fd, &st) != 0) return token;
    const int i = TakeSlot();
    if (i < 0) return token;
    Slot& slot = g_slots[i];
    slot.pid = 0;
    slot.device = st.st_dev;
    slot.inode = st.st_ino;
    slot.onlyIfEmpty = onlyIfEmpty;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kArmed);
    token.m_slot = i;
    return token;
}

MSignalCleanup MSignalCleanup::EndProcess(pid_t pid) {
    MSignalCleanup token;
    const int i = TakeSlot();
    if (i < 0) return token;
    g_slots[i].pid = pid;
    g_slots[i].state.store(kArmed);
    token.m_slot = i;
    return token;
}

void MSignalCleanup::Dismiss() {
    if (m_slot < 0) return;
    // A place the handler has taken stays taken: the process is ending.
    int expected = kArmed;
    g_slots[m_slot].state.compare_exchange_strong(expected, kFree);
    m_slot = -1;
}
