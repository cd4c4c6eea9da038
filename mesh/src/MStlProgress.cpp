#include "mesh/MStlProgress.h"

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

struct Reporter {
    int innermost = -1;
    Phase* phases[kProgressLevels] = {};
    MProgressSink* sinks[kProgressLevels] = {};
    MProgressSink* target = nullptr;
    // Nothing has been sent yet, so the first report always goes out.
    int lastLevel = -1;
    int lastPercent = -1;
    std::vector<std::unique_ptr<Phase>> stack;
};

// The reporter of an isolated thread (MProgressIsolation), else null for the process-wide one.
thread_local Reporter* t_isolated = nullptr;

Reporter& State() {
    if (t_isolated) return *t_isolated;
    static Reporter r;
    return r;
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

MProgressIsolation::MProgressIsolation() : m_previous(t_isolated), m_own(new Reporter) {
    t_isolated = static_cast<Reporter*>(m_own);
}

MProgressIsolation::~MProgressIsolation() {
    t_isolated = static_cast<Reporter*>(m_previous);
    delete static_cast<Reporter*>(m_own);
}
