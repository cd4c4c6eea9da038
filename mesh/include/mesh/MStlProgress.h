#pragma once

#include <cstdint>

// Receives the progress reporter's four notifications. `level` is the level of the phase that
// caused them (0 for the outermost phase).
class MProgressSink {
public:
    virtual ~MProgressSink() = default;
    virtual void ProgressBegun(int level) = 0;
    virtual void ProgressPercent(int level, int percent) = 0;
    virtual void ProgressEnded(int level) = 0;
    // `caption` is valid only during the call.
    virtual void ProgressCaption(int level, const char* caption) = 0;
};

// The process-wide progress reporter: a stack of nested phases whose innermost position is
// turned into a whole percentage of the outermost phase that has a sink. A phase started
// inside another subdivides one unit of its parent's position. No cancellation; positions are
// kept even when no sink is registered. One thread at a time uses it; work that runs beside
// that thread (the tasks of a parallel batch) reports to a reporter of its own through
// MProgressIsolation, and the thread that reports says how far the whole batch has come.
inline constexpr int kProgressLevels = 10;

// Starts a nested phase over [low, high]; `caption` (optional) is sent to the sink.
void ProgressBegin(double low, double high, const char* caption = nullptr);
// Moves the innermost phase by `delta` / to `position` and reports. Always true.
bool ProgressStep(double delta = 1.0);
bool ProgressSetPosition(double position);
// Ends the innermost phase; nothing happens when none runs.
void ProgressEnd();
// Registers (or with null removes) the sink of one level; the user interface registers its
// status display for level 0.
void ProgressSetSink(int level, MProgressSink* sink);
// Number of running phases (0 when idle).
int ProgressDepth();

// While it lives, the calling thread's phases go to a reporter of its own that has no sinks:
// a task that runs beside the reporting thread (or on it, between that thread's own steps)
// then neither disturbs the process-wide phases nor calls a sink from another thread. Nests;
// each scope must end on the thread that made it.
class MProgressIsolation {
public:
    MProgressIsolation();
    ~MProgressIsolation();
    MProgressIsolation(const MProgressIsolation&) = delete;
    MProgressIsolation& operator=(const MProgressIsolation&) = delete;

private:
    void* m_previous;
    void* m_own;
};

// Ends the phase it began, also on early returns.
class MProgressPhase {
public:
    MProgressPhase(double low, double high, const char* caption = nullptr) {
        ProgressBegin(low, high, caption);
    }
    ~MProgressPhase() { ProgressEnd(); }
    MProgressPhase(const MProgressPhase&) = delete;
    MProgressPhase& operator=(const MProgressPhase&) = delete;
};
