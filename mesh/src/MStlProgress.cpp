#include "mesh/MStlProgress.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Phase {
    int level = -1;  // -1: nested deeper than the level table, never reported
    float low = 0.0f;
    float high = 0.0f;
    float span = 1.0f;
    float scale = -1.0f;  // percent per unit of position
    bool active = false;
    float position = 0.0f;
};

}  // namespace

struct MProgressReporter {
    int innermost = -1;
    Phase* phases[kProgressLevels] = {};
    MProgressSink* sinks[kProgressLevels] = {};
    MProgressSink* target = nullptr;
    // Nothing has been sent yet, so the first report always goes out.
    int lastLevel = -1;
    int lastPercent = -1;
    std::vector<std::unique_ptr<Phase>> stack;
};

namespace {

using Reporter = MProgressReporter;

// The context current on this thread; null until the thread first reports, and then its own.
// A plain pointer, so that the hot path reads it without a thread-local guard.
thread_local Reporter* t_current = nullptr;

[[gnu::noinline]] Reporter& ThreadOwnState() {
    thread_local Reporter own;
    t_current = &own;
    return own;
}

Reporter& State() {
    if (Reporter* r = t_current) [[likely]]
        return *r;
    return ThreadOwnState();
}

const char kDefaultCaption[] = "";
// Spare stack room is given back once this many entries stand free.
constexpr size_t kSpareLimit = 40;

// Truncation toward zero; values an int cannot hold give what the x86 conversion gives,
// since a plain cast of them is undefined.
int TruncateToInt(float v) {
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The sink of the nearest level at or below `level` that has one.
MProgressSink* NearestSink(const Reporter& r, int level) {
    for (int l = level; l >= 0; --l) {
        if (r.sinks[l]) return r.sinks[l];
    }
    return nullptr;
}

void Register(Reporter& r, Phase& p) {
    const int level = r.innermost + 1;
    if (level >= kProgressLevels)
        return;  // too deep: kept on the stack only, so Begin and End stay paired
    p.level = level;
    r.phases[level] = &p;
    r.innermost = level;
    if (r.sinks[level])
        p.scale = 100.0f / p.span;
    else if (level > 0)
        p.scale = r.phases[level - 1]->scale / p.span;
    if (r.sinks[level]) {
        r.target = r.sinks[level];
        r.target->ProgressBegun(level);
    }
    p.position = 0.0f;
    p.active = true;
}

void Report(Reporter& r) {
    const Phase& p = *r.stack.back();
    if (!p.active) return;
    // A phase subdivides one unit of its parent, up to the nearest level whose sink shows it.
    float base = 0.0f;
    for (int l = p.level; l > 0 && !r.sinks[l]; --l) {
        const Phase& parent = *r.phases[l - 1];
        base += parent.position * parent.scale;
    }
    const int percent = TruncateToInt(base + p.scale * p.position + 0.5f);
    const bool levelChanged =
        p.level != r.lastLevel && ((r.lastLevel >= 0 && r.sinks[r.lastLevel]) || r.sinks[p.level]);
    if ((levelChanged || percent != r.lastPercent) && r.target)
        r.target->ProgressPercent(p.level, percent);
    r.lastLevel = p.level;
    r.lastPercent = percent;
}

}  // namespace

void ProgressBegin(double low, double high, const char* caption) {
    Reporter& r = State();
    auto phase = std::make_unique<Phase>();
    phase->low = static_cast<float>(low);
    phase->high = static_cast<float>(high);
    if (phase->high < phase->low) std::swap(phase->low, phase->high);
    phase->span = phase->low == phase->high ? 1.0f : phase->high - phase->low;
    Register(r, *phase);
    const int level = phase->level;
    r.stack.push_back(std::move(phase));

    const char* text = caption;
    if (!text && r.stack.size() == 1) text = kDefaultCaption;
    if (text && level >= 0 && r.target) r.target->ProgressCaption(level, text);
}

bool ProgressStep(double delta) {
    Reporter& r = State();
    if (r.stack.empty()) return true;
    r.stack.back()->position += static_cast<float>(delta);
    Report(r);
    return true;
}

bool ProgressSetPosition(double position) {
    Reporter& r = State();
    if (r.stack.empty()) return true;
    r.stack.back()->position = static_cast<float>(position);
    Report(r);
    return true;
}

void ProgressEnd() {
    Reporter& r = State();
    if (r.stack.empty()) return;
    Phase& p = *r.stack.back();
    if (p.active) {
        if (r.sinks[p.level] && r.target) r.target->ProgressEnded(p.level);
        r.target = NearestSink(r, p.level - 1);
        r.phases[p.level] = nullptr;
        r.innermost = p.level - 1;
        if (r.innermost < 0) r.target = nullptr;
    }
    r.stack.pop_back();
    if (r.stack.capacity() - r.stack.size() >= kSpareLimit) r.stack.shrink_to_fit();
}

void ProgressSetSink(int level, MProgressSink* sink) {
    if (level < 0 || level >= kProgressLevels) return;
    Reporter& r = State();
    r.sinks[level] = sink;
    // Keep the target pointing at a live sink when the registration changes mid-phase.
    r.target = r.innermost >= 0 ? NearestSink(r, r.innermost) : nullptr;
}

int ProgressDepth() { return static_cast<int>(State().stack.size()); }

MProgressContext::MProgressContext() : m_reporter(std::make_unique<Reporter>()) {}

MProgressContext::~MProgressContext() = default;

MProgressScope::MProgressScope(MProgressContext& context) : m_previous(t_current) {
    t_current = context.m_reporter.get();
}

// Null again when the thread's own context was not yet made: the next report makes it.
MProgressScope::~MProgressScope() { t_current = m_previous; }

MProgressSlices::MProgressSlices(size_t count, double units)
    : m_parent(&State()),
      m_depth(m_parent->stack.size()),
      m_owner(std::this_thread::get_id()),
      m_unitsPerPercent(count > 0 ? units / (100.0 * double(count)) : 0.0) {}

MProgressSlices::~MProgressSlices() { Show(); }

void MProgressSlices::Show() {
    if (m_depth == 0 || std::this_thread::get_id() != m_owner) return;
    Reporter& r = *m_parent;
    // Only the phase that split the work shows it, not one begun inside it meanwhile.
    if (r.stack.size() != m_depth) return;
    Phase& p = *r.stack.back();
    const float at = p.position;
    p.position = at + static_cast<float>(m_unitsPerPercent *
                                         double(m_percents.load(std::memory_order_relaxed)));
    Report(r);
    p.position = at;
}

MProgressSlices::Slice::Slice(MProgressSlices& slices) : m_slices(slices), m_scope(m_context) {
    ProgressSetSink(0, this);
}

MProgressSlices::Slice::~Slice() { Reached(100); }

void MProgressSlices::Slice::ProgressPercent(int /*level*/, int percent) { Reached(percent); }

void MProgressSlices::Slice::Reached(int percent) {
    // Each top-level phase of the slice runs from 0 to 100 again: the slice keeps its furthest.
    percent = std::min(percent, 100);
    if (percent <= m_percent) return;
    m_slices.m_percents.fetch_add(percent - m_percent, std::memory_order_relaxed);
    m_percent = percent;
    m_slices.Show();
}
