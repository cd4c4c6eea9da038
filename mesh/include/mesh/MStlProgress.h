#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

// Receives the progress reporter's four notifications. `level` is the level of the phase that
// caused them (0 for the outermost phase). A sink is only ever called on the thread whose
// context it is registered with.
class MProgressSink {
public:
    virtual ~MProgressSink() = default;
    virtual void ProgressBegun(int level) = 0;
    virtual void ProgressPercent(int level, int percent) = 0;
    virtual void ProgressEnded(int level) = 0;
    // `caption` is valid only during the call.
    virtual void ProgressCaption(int level, const char* caption) = 0;
};

// The progress reporter: a stack of nested phases whose innermost position is turned into a
// whole percentage of the outermost phase that has a sink. A phase started inside another
// subdivides one unit of its parent's position. No cancellation; positions are kept even when
// no sink is registered.
//
// The functions below work on the calling thread's current context (MProgressContext): one
// operation's stack and sinks, never shared by two threads. Every thread starts with a context
// of its own, without sinks until some are registered on it, so work that runs on a pool's
// threads reaches no one's stack but its own. Work split across threads reports through
// MProgressSlices, which shows how far the slices have come together in the phase that split
// them, on that phase's thread.
inline constexpr int kProgressLevels = 10;

// Starts a nested phase over [low, high]; `caption` (optional) is sent to the sink.
void ProgressBegin(double low, double high, const char* caption = nullptr);
// Moves the innermost phase by `delta` / to `position` and reports. Always true.
bool ProgressStep(double delta = 1.0);
bool ProgressSetPosition(double position);
// Ends the innermost phase; nothing happens when none runs.
void ProgressEnd();
// Registers (or with null removes) the sink of one level of the current context; the user
// interface registers its status display for level 0 on the thread that runs its operations.
void ProgressSetSink(int level, MProgressSink* sink);
// Number of running phases of the current context (0 when idle).
int ProgressDepth();

struct MProgressReporter;

// One operation's progress: its stack of phases, the sinks that show them and what was last
// sent. It reports while it is current on a thread (MProgressScope); it is used by one thread
// at a time, and its sinks are called on that thread.
class MProgressContext {
public:
    MProgressContext();
    ~MProgressContext();
    MProgressContext(const MProgressContext&) = delete;
    MProgressContext& operator=(const MProgressContext&) = delete;

private:
    friend class MProgressScope;
    friend class MProgressSlices;
    std::unique_ptr<MProgressReporter> m_reporter;
};

// While it lives, the calling thread reports to `context` (for an operation run on another
// thread than the one that registered its sinks, the context moves with it). Nests; each scope
// ends on the thread that made it.
class MProgressScope {
public:
    explicit MProgressScope(MProgressContext& context);
    ~MProgressScope();
    MProgressScope(const MProgressScope&) = delete;
    MProgressScope& operator=(const MProgressScope&) = delete;

private:
    MProgressReporter* m_previous;
};

// `count` slices of work that may run side by side, on any threads, inside the calling
// thread's innermost phase, where together they take `units` of its position from where it
// stands: each slice an equal share, as far as its own reports have come (a slice never moves
// back, and one that ends is whole). Each slice runs inside a Slice, whose phases go to a
// context of its own; the phase that split the work shows their sum whenever a slice reports
// on the splitting thread, and once more when they end there. Other threads never call its
// sinks, and the splitting thread pays nothing more per step. Like a nested phase, the slices
// never move the phase's position itself: its owner steps it past the work afterwards. Outside
// any phase the slices only keep the work's phases apart.
class MProgressSlices {
public:
    MProgressSlices(size_t count, double units);
    ~MProgressSlices();
    MProgressSlices(const MProgressSlices&) = delete;
    MProgressSlices& operator=(const MProgressSlices&) = delete;

    // While it lives, the calling thread reports into a slice of its own: one Slice for each
    // of the `count`, each ended on the thread that made it.
    class Slice : private MProgressSink {
    public:
        explicit Slice(MProgressSlices& slices);
        ~Slice() override;
        Slice(const Slice&) = delete;
        Slice& operator=(const Slice&) = delete;

    private:
        void ProgressBegun(int) override {}
        void ProgressPercent(int level, int percent) override;
        void ProgressEnded(int) override {}
        void ProgressCaption(int, const char*) override {}
        void Reached(int percent);

        MProgressSlices& m_slices;
        int m_percent = 0;
        MProgressContext m_context;
        MProgressScope m_scope;
    };

private:
    void Show();

    MProgressReporter* m_parent;
    size_t m_depth;
    std::thread::id m_owner;
    double m_unitsPerPercent;            // of the parent's position, per percent of one slice
    std::atomic<int64_t> m_percents{0};  // the sum over the slices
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
