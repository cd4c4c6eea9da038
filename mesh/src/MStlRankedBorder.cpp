// The decoder's border machine with order statistics. Treaps: Seidel and Aragon, "Randomized
// search trees", Algorithmica 16 (1996), here implicit (ordered by position, keyed by subtree
// size) with parent links; Fenwick tree: Fenwick, "A new data structure for cumulative
// frequency tables", Software: Practice and Experience 24 (1994).

#include "MStlRankedBorder.h"

#include <algorithm>
#include <chrono>

#include "mesh/MStlBase.h"
#include "mesh/MStlGrowBorder.h"

namespace mesh::detail {

namespace {

constexpr size_t kFenwickStart = 16;
// A contour's treap is dropped after count / kDropShift + kSlack plain steps without a position
// asked of it. A step that keeps the treap costs about as much as rebuilding sixteen points'
// worth of it, so dropping it early is cheaper on valid streams, where positions are asked
// every few thousand steps; a stream that asks often still pays only O(1) per step for the
// rebuilds.
constexpr uint32_t kDropShift = 4;
constexpr uint32_t kSlack = 16;

}  // namespace

MStlRankedBorder::MStlRankedBorder(MStlBase& mesh, uint32_t creditPerStep)
    : m_mesh(mesh), m_creditPerStep(creditPerStep) {
    // Priorities shape the treaps and nothing else; seeding them afresh for each machine
    // keeps a stream from being made to suit them.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    m_random = (static_cast<uint64_t>(now) ^ reinterpret_cast<uintptr_t>(this)) |
               1;  // xorshift needs a state other than 0
    m_fenwick.assign(kFenwickStart + 1, 0);
}

// ---- storage ----

uint32_t MStlRankedBorder::NewPoint(MStlVertexRef vertex) {
    uint32_t p;
    if (m_freePoints != kNoRef) {
        p = m_freePoints;
        m_freePoints = m_points[p].next;
    } else {
        p = static_cast<uint32_t>(m_points.size());
        m_points.emplace_back();
    }
    m_random ^= m_random >> 12;
    m_random ^= m_random << 25;
    m_random ^= m_random >> 27;
    Point& r = m_points[p];
    r.vertex = vertex;
    r.next = r.prev = kNoRef;
    r.left = r.right = r.parent = kNoRef;
    r.size = 1;
    r.priority = static_cast<uint32_t>((m_random * 0x2545F4914F6CDD1Dull) >> 32);
    return p;
}

void MStlRankedBorder::FreePoint(uint32_t p) {
    m_points[p].next = m_freePoints;
    m_freePoints = p;
}

bool MStlRankedBorder::Spend(uint64_t steps) {
    if (steps > m_credit) return false;
    m_credit -= steps;
    return true;
}

uint32_t MStlRankedBorder::NewContour() {
    const uint32_t k = static_cast<uint32_t>(m_contours.size());
    m_contours.emplace_back();
    Contour& r = m_contours[k];
    r.alive = true;
    r.prev = m_last;
    if (m_last != kNoRef)
        m_contours[m_last].next = k;
    else
        m_first = k;
    m_last = k;
    if (m_contours.size() >= m_fenwick.size()) FenwickGrow();
    return k;
}

void MStlRankedBorder::DestroyContour(uint32_t k) {
    Contour& r = m_contours[k];
    uint32_t p = r.head;
    for (uint32_t i = 0; i < r.count; ++i) {
        const uint32_t next = m_points[p].next;
        FreePoint(p);
        p = next;
    }
    if (r.prev != kNoRef)
        m_contours[r.prev].next = r.next;
    else
        m_first = r.next;
    if (r.next != kNoRef)
        m_contours[r.next].prev = r.prev;
    else
        m_last = r.prev;
    FenwickAdd(k, -int64_t(r.counted));
    r = Contour{};
}

void MStlRankedBorder::Clear() {
    // Points of the last walk are not recycled one by one: the whole pool starts again.
    m_points.clear();
    m_freePoints = kNoRef;
    m_contours.clear();
    m_first = m_last = kNoRef;
    m_dirty.clear();
    m_fenwick.assign(kFenwickStart + 1, 0);
    m_current = m_gate = m_stop = kNoRef;
    m_credit = 0;
}

void MStlRankedBorder::UseVertex(MStlVertexRef v) { ++m_mesh.Vertex(v).border; }

void MStlRankedBorder::ReleaseVertex(MStlVertexRef v) { --m_mesh.Vertex(v).border; }

// ---- ring edits ----

void MStlRankedBorder::InsertAfter(uint32_t k, uint32_t after, uint32_t p) {
    Point& a = m_points[after];
    Point& q = m_points[p];
    q.prev = after;
    q.next = a.next;
    m_points[a.next].prev = p;
    a.next = p;
    Contour& r = m_contours[k];
    ++r.count;
    if (r.ranked) {
        uint32_t left, right;
        SplitTreap(r.root, Rank(after) + 1, &left, &right);
        r.root = Merge(Merge(left, p), right);
        PlainStep(k);
    }
    CountChanged(k);
}

void MStlRankedBorder::Remove(uint32_t k, uint32_t p) {
    Contour& r = m_contours[k];
    Point& x = m_points[p];
    if (r.count <= 1) {
        r.head = kNoRef;
        r.count = 0;
        r.root = kNoRef;
    } else {
        m_points[x.prev].next = x.next;
        m_points[x.next].prev = x.prev;
        // The head moves to its next point; in the treap that point is first already.
        if (r.head == p) r.head = x.next;
        --r.count;
        if (r.ranked) {
            EraseFromTreap(k, p);
            PlainStep(k);
        }
    }
    x.next = x.prev = kNoRef;
    CountChanged(k);
}

void MStlRankedBorder::PlainStep(uint32_t k) {
    Contour& r = m_contours[k];
    if (++r.plainSteps > (r.count >> kDropShift) + kSlack) {
        r.ranked = false;
        r.root = kNoRef;
    }
}

void MStlRankedBorder::CountChanged(uint32_t k) {
    Contour& r = m_contours[k];
    if (!r.dirty) {
        r.dirty = true;
        m_dirty.push_back(k);
    }
}

// ---- walk ----

void MStlRankedBorder::Start(MStlFacetRef facet) {
    Clear();
    const uint32_t k = NewContour();
    const MStlFacet& f = m_mesh.Facet(facet);
    const MStlVertexRef corners[3] = {f.v[0], f.v[1], f.v[2]};
    for (MStlVertexRef v : corners) {
        const uint32_t p = NewPoint(v);
        Contour& r = m_contours[k];
        if (r.head == kNoRef) {
            m_points[p].next = m_points[p].prev = p;
            r.head = p;
            r.count = 1;
            CountChanged(k);
        } else {
            InsertAfter(k, m_points[r.head].prev, p);
        }
        UseVertex(v);
    }
    m_mesh.Facet(facet).visited = 1;
    m_current = k;
    m_gate = m_contours[k].head;
    m_stop = m_gate;
}

void MStlRankedBorder::Advance() {
    m_credit += m_creditPerStep;
    m_gate = m_points[m_gate].next;
    if (m_gate == m_contours[m_current].head) {
        uint32_t next = m_contours[m_current].next;
        if (next == kNoRef) next = m_first;
        m_current = next;
        m_gate = m_contours[next].head;
    }
    if (m_gate == m_stop) m_gate = kNoRef;
}

bool MStlRankedBorder::PointAt(uint32_t index, uint32_t* point, uint32_t* contour) {
    SyncCounts();
    // The last contour position whose prefix of counts is at most the index; contours that
    // went count 0 and are passed over.
    const size_t n = m_fenwick.size() - 1;
    size_t pos = 0;
    uint64_t rest = index;
    for (size_t step = n; step > 0; step >>= 1) {
        if (pos + step <= n && m_fenwick[pos + step] <= rest) {
            pos += step;
            rest -= m_fenwick[pos];
        }
    }
    if (pos >= m_contours.size()) return false;
    const uint32_t k = static_cast<uint32_t>(pos);
    const Contour& r = m_contours[k];
    *contour = k;
    // From the head forwards or backwards, whichever is shorter.
    const uint32_t forward = static_cast<uint32_t>(rest);
    const uint32_t backward = r.count - forward;
    if (!r.ranked && Spend(std::min(forward, backward))) {
        uint32_t p = r.head;
        if (forward <= backward) {
            for (uint32_t i = 0; i < forward; ++i) p = m_points[p].next;
        } else {
            for (uint32_t i = 0; i < backward; ++i) p = m_points[p].prev;
        }
        *point = p;
        return true;
    }
    EnsureRanked(k);
    *point = Select(m_contours[k].root, forward);
    return true;
}

void MStlRankedBorder::Grow(uint8_t op, MStlFacetRef facet, MStlVertexRef c, uint32_t found,
                            uint32_t other) {
    m_credit += m_creditPerStep;
    const uint32_t g = m_gate;
    const uint32_t n = m_points[g].next;
    switch (op) {
        case OpNewVertex: {
            const uint32_t q = NewPoint(c);
            InsertAfter(m_current, g, q);
            m_gate = q;
            UseVertex(c);
            break;
        }
        case OpConnectForward: {
            ReleaseVertex(m_points[n].vertex);
            const uint32_t after = m_points[n].next;
            Remove(m_current, n);
            FreePoint(n);
            m_gate = after;
            break;
        }
        case OpConnectBackward:
            ReleaseVertex(m_points[g].vertex);
            Remove(m_current, g);
            FreePoint(g);
            m_gate = n;
            break;
        case OpSplit:
            Split(found, c);
            break;
        case OpUnion:
            Union(found, other, c);
            break;
        case OpClose:
            Close(c);
            break;
        default:
            return;
    }
    m_mesh.Facet(facet).visited = 1;
    m_stop = m_gate;
}

// Walks the run of a split (from the gate's next point up to the found point) and the rest
// (from the found point round to the gate) side by side until one ends, which gives the run's
// length and whether the head is in it for twice the shorter one's length. False, and the
// credit spent, when the credit runs out first.
bool MStlRankedBorder::WalkSplitRun(uint32_t found, uint32_t* length, bool* holdsHead) {
    const Contour& r = m_contours[m_current];
    const uint32_t g = m_gate;
    uint32_t inRun = m_points[g].next;
    uint32_t inRest = found;
    bool headInRun = false, headInRest = false;
    for (uint32_t steps = 0;; ++steps) {
        if (!Spend(1)) {
            m_credit = 0;
            return false;
        }
        if (inRun == found) {
            *length = steps;
            *holdsHead = headInRun;
            return true;
        }
        headInRun = headInRun || inRun == r.head;
        inRun = m_points[inRun].next;
        headInRest = headInRest || inRest == r.head;
        if (inRest == g) {
            *length = r.count - (steps + 1);
            *holdsHead = !headInRest;
            return true;
        }
        inRest = m_points[inRest].next;
    }
}

// The run leaves for a new contour headed by a point for c; a head inside it ends on the found
// point. On a treap, by position from the old head, the run is [rn, rf) or, when it wraps past
// the head, [rn, count) then [0, rf); the found point is then first of what stays, so the
// treap's order still starts at the head.
void MStlRankedBorder::Split(uint32_t found, MStlVertexRef c) {
    const uint32_t k = m_current;
    const uint32_t g = m_gate;
    const uint32_t n = m_points[g].next;
    uint32_t runLength = 0;
    bool holdsHead = false;
    const bool walked = !m_contours[k].ranked && WalkSplitRun(found, &runLength, &holdsHead);
    if (!walked) EnsureRanked(k);
    const uint32_t s = NewContour();
    const uint32_t q = NewPoint(c);
    UseVertex(c);
    Contour& old = m_contours[k];
    Contour& split = m_contours[s];
    if (walked) {
        if (holdsHead) old.head = found;
    } else {
        const uint32_t rn = Rank(n);
        const uint32_t rf = Rank(found);
        uint32_t run, rest;
        if (rn < rf) {
            uint32_t before, tail, after;
            SplitTreap(old.root, rn, &before, &tail);
            SplitTreap(tail, rf - rn, &run, &after);
            rest = Merge(before, after);
        } else {
            uint32_t before, tail, end;
            SplitTreap(old.root, rf, &before, &tail);
            SplitTreap(tail, rn - rf, &rest, &end);
            run = Merge(end, before);
        }
        if (rn == 0 || rn > rf) old.head = found;
        runLength = Size(run);
        old.root = rest;
        split.root = Merge(q, run);
        split.ranked = true;
    }
    old.count -= runLength;
    split.head = q;
    split.count = runLength + 1;

    const uint32_t last = m_points[found].prev;
    m_points[g].next = found;
    m_points[found].prev = g;
    m_points[q].next = n;
    m_points[n].prev = q;
    m_points[last].next = q;
    m_points[q].prev = last;

    CountChanged(k);
    CountChanged(s);
    m_current = s;
    m_gate = q;
}

// The other contour, turned to start at the found point, goes in after the gate, followed by
// a point for c: g -> found ... (found's previous) -> c -> n; the gate ends on the last point
// taken over.
void MStlRankedBorder::Union(uint32_t found, uint32_t other, MStlVertexRef c) {
    const uint32_t k = m_current;
    const uint32_t g = m_gate;
    const uint32_t n = m_points[g].next;
    // Without treaps the ring links say it all; with one, both take part.
    const bool ranked = m_contours[k].ranked || m_contours[other].ranked;
    if (ranked) {
        EnsureRanked(k);
        EnsureRanked(other);
    }
    UseVertex(c);
    const uint32_t q = NewPoint(c);
    const uint32_t last = m_points[found].prev;

    Contour& cur = m_contours[k];
    Contour& oth = m_contours[other];
    if (ranked) {
        uint32_t front, back;
        SplitTreap(oth.root, Rank(found), &front, &back);
        const uint32_t turned = Merge(back, front);
        uint32_t upToGate, afterGate;
        SplitTreap(cur.root, Rank(g) + 1, &upToGate, &afterGate);
        cur.root = Merge(Merge(Merge(upToGate, turned), q), afterGate);
    }
    cur.count += oth.count + 1;

    m_points[g].next = found;
    m_points[found].prev = g;
    m_points[last].next = q;
    m_points[q].prev = last;
    m_points[q].next = n;
    m_points[n].prev = q;

    // Its points now belong to the gate's contour: only the record goes.
    oth.count = 0;
    oth.head = kNoRef;
    DestroyContour(other);
    CountChanged(k);
    m_gate = last;
}

void MStlRankedBorder::Close(MStlVertexRef c) {
    const uint32_t k = m_current;
    const uint32_t g = m_gate;
    const uint32_t n = m_points[g].next;
    ReleaseVertex(c);
    ReleaseVertex(m_points[g].vertex);
    ReleaseVertex(m_points[n].vertex);
    uint32_t next = m_contours[k].next;
    if (next == kNoRef) next = m_first;
    if (next == k) {
        m_current = kNoRef;
        m_gate = kNoRef;
    } else {
        m_current = next;
        m_gate = m_contours[next].head;
    }
    DestroyContour(k);
}

// ---- treap ----

void MStlRankedBorder::Update(uint32_t t) {
    Point& r = m_points[t];
    r.size = 1 + Size(r.left) + Size(r.right);
}

// A contour's treap, built from its ring in linear time when positions are asked of it after
// it was dropped: the Cartesian tree of the priorities in ring order from the head, made with
// a stack of the rightmost path; a node's size is final when it leaves the stack.
void MStlRankedBorder::EnsureRanked(uint32_t k) {
    Contour& r = m_contours[k];
    r.plainSteps = 0;
    if (r.ranked) return;
    m_stack.clear();
    uint32_t p = r.head;
    for (uint32_t i = 0; i < r.count; ++i) {
        Point& x = m_points[p];
        uint32_t last = kNoRef;
        while (!m_stack.empty() && m_points[m_stack.back()].priority < x.priority) {
            last = m_stack.back();
            m_stack.pop_back();
            Update(last);
        }
        x.left = last;
        x.right = kNoRef;
        if (last != kNoRef) m_points[last].parent = p;
        if (!m_stack.empty()) {
            m_points[m_stack.back()].right = p;
            x.parent = m_stack.back();
        } else {
            x.parent = kNoRef;
        }
        m_stack.push_back(p);
        p = x.next;
    }
    uint32_t root = kNoRef;
    while (!m_stack.empty()) {
        root = m_stack.back();
        m_stack.pop_back();
        Update(root);
    }
    r.root = root;
    r.ranked = true;
}

uint32_t MStlRankedBorder::Rank(uint32_t p) const {
    uint32_t rank = Size(m_points[p].left);
    for (uint32_t x = p; m_points[x].parent != kNoRef; x = m_points[x].parent) {
        const Point& up = m_points[m_points[x].parent];
        if (up.right == x) rank += Size(up.left) + 1;
    }
    return rank;
}

uint32_t MStlRankedBorder::Select(uint32_t root, uint32_t index) const {
    uint32_t t = root;
    for (;;) {
        const uint32_t before = Size(m_points[t].left);
        if (index < before) {
            t = m_points[t].left;
        } else if (index == before) {
            return t;
        } else {
            index -= before + 1;
            t = m_points[t].right;
        }
    }
}

// Top-down: each node goes to the left part (with its left subtree) or the right part (with
// its right subtree) and leaves a hole where the next piece of that part hangs; sizes are then
// mended up both cut paths.
void MStlRankedBorder::SplitTreap(uint32_t t, uint32_t k, uint32_t* left, uint32_t* right) {
    uint32_t leftRoot = kNoRef, rightRoot = kNoRef;
    uint32_t* leftHole = &leftRoot;
    uint32_t* rightHole = &rightRoot;
    uint32_t leftParent = kNoRef, rightParent = kNoRef;
    while (t != kNoRef) {
        Point& x = m_points[t];
        const uint32_t before = Size(x.left);
        if (k <= before) {
            *rightHole = t;
            x.parent = rightParent;
            rightParent = t;
            rightHole = &x.left;
            t = x.left;
        } else {
            k -= before + 1;
            *leftHole = t;
            x.parent = leftParent;
            leftParent = t;
            leftHole = &x.right;
            t = x.right;
        }
    }
    *leftHole = kNoRef;
    *rightHole = kNoRef;
    for (uint32_t x = leftParent; x != kNoRef; x = m_points[x].parent) Update(x);
    for (uint32_t x = rightParent; x != kNoRef; x = m_points[x].parent) Update(x);
    *left = leftRoot;
    *right = rightRoot;
}

// All of a before all of b: down the right path of a and the left path of b, the higher
// priority on top.
uint32_t MStlRankedBorder::Merge(uint32_t a, uint32_t b) {
    uint32_t root = kNoRef;
    uint32_t* hole = &root;
    uint32_t parent = kNoRef;
    while (a != kNoRef && b != kNoRef) {
        if (m_points[a].priority > m_points[b].priority) {
            *hole = a;
            m_points[a].parent = parent;
            parent = a;
            hole = &m_points[a].right;
            a = m_points[a].right;
        } else {
            *hole = b;
            m_points[b].parent = parent;
            parent = b;
            hole = &m_points[b].left;
            b = m_points[b].left;
        }
    }
    const uint32_t rest = a != kNoRef ? a : b;
    *hole = rest;
    if (rest != kNoRef) m_points[rest].parent = parent;
    for (uint32_t x = parent; x != kNoRef; x = m_points[x].parent) Update(x);
    return root;
}

void MStlRankedBorder::EraseFromTreap(uint32_t k, uint32_t p) {
    const Point x = m_points[p];
    const uint32_t joined = Merge(x.left, x.right);
    if (joined != kNoRef) m_points[joined].parent = x.parent;
    if (x.parent == kNoRef) {
        m_contours[k].root = joined;
        return;
    }
    Point& up = m_points[x.parent];
    (up.left == p ? up.left : up.right) = joined;
    for (uint32_t t = x.parent; t != kNoRef; t = m_points[t].parent) --m_points[t].size;
}

// ---- Fenwick tree ----

void MStlRankedBorder::SyncCounts() {
    for (uint32_t k : m_dirty) {
        Contour& r = m_contours[k];
        r.dirty = false;
        if (r.alive && r.count != r.counted) {
            FenwickAdd(k, int64_t(r.count) - int64_t(r.counted));
            r.counted = r.count;
        }
    }
    m_dirty.clear();
}

void MStlRankedBorder::FenwickAdd(uint32_t k, int64_t delta) {
    for (size_t i = size_t(k) + 1; i < m_fenwick.size(); i += i & (~i + 1))
        m_fenwick[i] += static_cast<uint64_t>(delta);
}

void MStlRankedBorder::FenwickGrow() {
    const size_t n = (m_fenwick.size() - 1) * 2;
    m_fenwick.assign(n + 1, 0);
    for (size_t k = 0; k < m_contours.size(); ++k) m_fenwick[k + 1] = m_contours[k].counted;
    for (size_t i = 1; i <= n; ++i) {
        const size_t j = i + (i & (~i + 1));
        if (j <= n) m_fenwick[j] += m_fenwick[i];
    }
}

}  // namespace mesh::detail
