// The batch: one archive per STL file, several files at a time.
//
// Each file is packed in a process of its own, forked from this one. The core keeps state for
// the whole process (the identity table, the progress reporter, the default axis, the current
// background colour) that nothing guards against two threads, so documents are only ever
// worked on side by side in separate processes. A worker sends what it has to say, and its
// progress, through a pipe; this process prints the one and draws the other as one bar.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CliConsole.h"
#include "Commands.h"
#include "Commands_internal.h"
#include "PartFileName.h"
#include "archive/MNumberFormat.h"
#include "foundation/MFileExtension.h"
#include "foundation/MFileLock.h"
#include "foundation/MFileName.h"
#include "foundation/MSignalCleanup.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlProgress.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// A line of a worker that carries its progress rather than a message: this byte, then the
// percentage of its file.
constexpr char kProgressMark = '\x1e';

struct Job {
    std::string input;    // absolute
    std::string archive;  // absolute
    uint64_t bytes = 0;   // of the input
};

struct Worker {
    pid_t pid = -1;
    int fd = -1;  // the read end of its pipe
    size_t job = 0;
    std::string pending;  // what it sent after its last complete line
    int percent = 0;
    std::shared_ptr<MSignalCleanup> onSignal;  // ends it when this process gets a signal
};

// Sends the percentages of the outermost phase up the pipe, never going back within a file
// (reading and coding are phases of their own).
class ProgressForwarder : public MProgressSink {
public:
    explicit ProgressForwarder(std::FILE* pipe) : m_pipe(pipe) {}
    void ProgressBegun(int) override {}
    void ProgressEnded(int) override {}
    void ProgressCaption(int, const char*) override {}
    void ProgressPercent(int level, int percent) override {
        if (level != 0 || percent <= m_sent) return;
        m_sent = std::min(percent, 100);
        std::fprintf(m_pipe, "%c%d\n", kProgressMark, m_sent);
        std::fflush(m_pipe);
    }

private:
    std::FILE* m_pipe;
    int m_sent = 0;
};

// In the worker: a new archive of the one file. Its name is locked as every writer of an
// archive locks it, from the check that it is not there until the archive is renamed in, so
// that an add to the same name waits for this worker or this worker for it, and neither
// writes over the other's parts. The lock is of that name alone, so the workers do not wait
// for each other.
int PackOne(const CommandIo& io, const Job& job, bool force) {
    detail::Session session(io);
    ProgressForwarder forwarder(io.err);
    ProgressSetSink(0, &forwarder);
    if (const std::string problem = detail::ProbeInput(job.input, true); !problem.empty()) {
        session.console.Expect(job.input, problem);
        session.doc.ShowArchiveError(kVnxFileAccess, &job.input, false);
        return kExitFailed;
    }
    if (!IsImportable(job.input)) {
        session.console.Expect(
            job.input, "only mesh files (" + ImportableExtensionList(", ") + ") are packed");
        session.doc.ShowArchiveError(kVnxUnsupportedFile, &job.input, false);
        return kExitFailed;
    }
    // The batch makes files of its own: it does not write through a link someone put there.
    struct stat info {};
    if (::lstat(job.archive.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        session.console.Error(job.archive, force ? "is a symbolic link; pack does not replace one"
                                                 : "already exists (--force replaces it)");
        return kExitFailed;
    }
    if (!session.LockForChange(job.archive)) return kExitFailed;
    // An empty file is what a batch that was killed left: not an archive, so it is replaced.
    if (!force && !session.doc.LockedFresh(job.archive)) {
        session.console.Error(job.archive, "already exists (--force replaces it)");
        return kExitFailed;
    }
    session.doc.OnNewDocument();
    // The batch is what runs in parallel; a worker forked from a process that may have used
    // the thread pool must not use it again.
    session.doc.Archive().SetThreads(1);
    session.doc.SetPathName(job.archive);
    const bool added = session.doc.AddFiles({job.input});
    return added && !session.doc.IsModified() ? kExitOk : kExitFailed;
}

// Starts the worker of `job`; false (after saying why) when no process could be made.
bool Start(const CommandIo& io, const std::vector<Job>& jobs, size_t job, bool force,
           CliConsole& console, Worker* worker) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        console.Error(jobs[job].input,
                      "cannot start a worker: " + std::string(std::strerror(errno)));
        return false;
    }
    // Nothing buffered may be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        console.Error(jobs[job].input,
                      "cannot start a worker: " + std::string(std::strerror(errno)));
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (pid == 0) {
        // The worker tidies its own files on a signal; the other workers are not its own.
        ForgetSignalCleanupAfterFork();
        ::close(ends[0]);
        int code = kExitFailed;
        if (std::FILE* pipe = ::fdopen(ends[1], "w")) {
            // Line by line, so that a message such as the wait for another writer's lock is
            // seen while the worker waits.
            std::setvbuf(pipe, nullptr, _IOLBF, 0);
            CommandIo own = io;
            own.out = pipe;
            own.err = pipe;
            own.progress = false;
            own.answer = ConsolePrompter::Answer::kNo;
            try {
                code = PackOne(own, jobs[job], force);
            } catch (const std::exception& e) {
                std::fprintf(pipe, "trivault-cli: %s: %s\n", jobs[job].input.c_str(), e.what());
            }
            std::fflush(pipe);
        }
        // Leaves without the exit handlers of the program it was forked from.
        ::_exit(code);
    }
    ::close(ends[1]);
    worker->pid = pid;
    worker->fd = ends[0];
    worker->job = job;
    // A signal to this process alone still reaches the worker, which takes away its
    // unfinished archive before this process ends.
    worker->onSignal = std::make_shared<MSignalCleanup>(MSignalCleanup::EndProcess(pid));
    return true;
}

// Hands on the complete lines a worker sent: its messages to `console`, its progress to
// `worker->percent`.
void TakeLines(Worker* worker, CliConsole& console, const char* data, size_t size) {
    worker->pending.append(data, size);
    for (size_t nl; (nl = worker->pending.find('\n')) != std::string::npos;) {
        const std::string line = worker->pending.substr(0, nl);
        worker->pending.erase(0, nl + 1);
        if (!line.empty() && line[0] == kProgressMark) {
            worker->percent = std::clamp(std::atoi(line.c_str() + 1), 0, 100);
            continue;
        }
        console.Progress().Clear();
        std::fprintf(console.Stream(), "%s\n", line.c_str());
    }
}

// The worker's exit code, or 1 with a message when it did not exit by itself.
int Reap(const Worker& worker, const Job& job, CliConsole& console) {
    int status = 0;
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    console.Error(job.input, WIFSIGNALED(status) ? "its worker was ended by signal " +
                                                       std::to_string(WTERMSIG(status))
                                                 : std::string("its worker ended abnormally"));
    return kExitFailed;
}

std::vector<Job> PlanJobs(const std::vector<std::string>& files, const std::string& folder) {
    std::vector<Job> jobs;
    PartFileNamer namer(".vnx");
    for (const std::string& file : files) {
        Job job;
        job.input = MakeAbsolute(file);
        job.archive = folder + "/" + namer.Next(MFileName(job.input).Name());
        struct stat info {};
        if (::stat(job.input.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            job.bytes = uint64_t(info.st_size);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::string Grouped(uint64_t n) { return FormatGroupedNumber(double(n), 0); }

}  // namespace

unsigned AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int PackCommand(const CommandIo& io, const std::vector<std::string>& files,
                const PackOptions& options) {
    CliConsole console(io.err, io.answer, io.verbose, io.progress);
    const std::string folder = MakeAbsolute(options.folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        console.Error(folder, "cannot create the folder: " +
                                  (ec ? ec.message() : std::string("it is not a folder")));
        return kExitFailed;
    }
    const std::vector<Job> jobs = PlanJobs(files, folder);
    // Each worker takes its unfinished archive and temporary file away on SIGINT, SIGTERM or
    // SIGHUP; this process passes the signal on to them, waits, and ends by it.
    InstallSignalCleanup();
    const size_t jobCount = options.jobs > 0 ? options.jobs : AvailableProcessors();
    uint64_t total = 0;
    for (const Job& job : jobs) total += job.bytes;

    TerminalProgress& bar = console.Progress();
    bar.ProgressBegun(0);
    std::vector<Worker> running;
    std::vector<bool> ok(jobs.size(), false);
    size_t next = 0, done = 0;
    uint64_t doneBytes = 0;
    const auto redraw = [&] {
        uint64_t bytes = doneBytes;
        // A worker's phases end before its save does: its file counts in full only once the
        // worker has ended.
        for (const Worker& w : running)
            bytes += jobs[w.job].bytes * uint64_t(std::min(w.percent, 90)) / 100;
        bar.SetLabel("Packing " + std::to_string(jobs.size()) + " files: " + std::to_string(done) +
                     " done, " + std::to_string(running.size()) + " running");
        bar.ProgressPercent(0, total > 0 ? int(bytes * 100 / total)
                                         : int(done * 100 / std::max<size_t>(jobs.size(), 1)));
    };
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && running.size() < jobCount) {
            Worker worker;
            if (Start(io, jobs, next, options.force, console, &worker))
                running.push_back(worker);
            else
                ++done;
            ++next;
        }
        if (running.empty()) continue;
        std::vector<pollfd> fds;
        for (const Worker& w : running) fds.push_back({w.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
        for (size_t i = running.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Worker& w = running[i];
            char block[4096];
            const ssize_t n = ::read(w.fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                TakeLines(&w, console, block, size_t(n));
                continue;
            }
            // The worker has closed its end: it is done.
            ::close(w.fd);
            if (!w.pending.empty()) TakeLines(&w, console, "\n", 1);
            const Job& job = jobs[w.job];
            ok[w.job] = Reap(w, job, console) == kExitOk;
            w.onSignal.reset();
            // A worker that failed removes the empty archive it made; one that was killed
            // could not: its lock, taken and let go, removes it unless another writer holds it.
            struct stat info {};
            if (!ok[w.job] && ::lstat(job.archive.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                info.st_size == 0) {
                MFileLock leftover;
                (void)leftover.Acquire(job.archive, [](int) { return false; });
            }
            doneBytes += job.bytes;
            ++done;
            running.erase(running.begin() + ptrdiff_t(i));
        }
        redraw();
    }
    bar.ProgressEnded(0);

    size_t packed = 0;
    uint64_t in = 0, out = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!ok[i]) continue;
        ++packed;
        in += jobs[i].bytes;
        struct stat info {};
        if (::stat(jobs[i].archive.c_str(), &info) == 0) out += uint64_t(info.st_size);
    }
    const size_t failed = jobs.size() - packed;
    std::fprintf(io.out, "%s: %zu %s packed, %zu failed; %s bytes in, %s bytes out\n",
                 folder.c_str(), packed, packed == 1 ? "file" : "files", failed,
                 Grouped(in).c_str(), Grouped(out).c_str());
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace cli
