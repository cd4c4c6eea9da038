// Binary STL reading and writing of MStlBase on several threads, with exactly the results of
// the sequential reader and writer in MStlBase_io.cpp; and the placing of a big mesh's links.
//
// The sequential weld numbers the vertices in the order of their first corner in the file
// (degenerate facets' corners included) and drops the facets that repeat a vertex. The
// parallel reader keeps that order: records are taken in chunks; a chunk's corners are
// spread over a fixed number of partitions by their hash, and each partition (one task) welds
// its corners in file order against a table of its own, so that every corner finds the first
// corner of its position. The positions first seen in the chunk are then numbered in corner
// order, which is the order of their first corners. The partition count is fixed, so nothing
// depends on the number of threads.
//
// Progress, stream reads and writes stay on the calling thread: progress and writes between
// the parallel steps; the reader reads the next chunk while the workers weld the current one.

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "MStlBase_internal.h"
#include "foundation/MAscii.h"
#include "foundation/MEndian.h"
#include "foundation/MFile.h"
#include "mesh/MStlAsciiScanner.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlProgress.h"
#include "mesh/MStlWeldIndex.h"

using namespace mesh::detail;

namespace {

// Records per chunk: a multiple of the reader's block, small enough that a chunk's corners
// (under 200 bytes a record with the file bytes) stay a few megabytes.
constexpr uint32_t kChunkRecords = 32 * kRecordsPerBlock;
constexpr uint32_t kPartitions = 64;
// A table entry of a position first seen in the current chunk: this bit and the corner's
// index in the chunk, until the chunk's new vertices are numbered.
constexpr uint32_t kPending = 0x80000000u;
// Facet slots a writer task formats at once, and tasks per round of writes: the buffer
// holds at most their product of 50-byte records.
constexpr size_t kWriteSlots = 4096;
constexpr size_t kWriteTasks = 8;

struct Corner {
    int32_t x, y, z;
    // A vertex, or kPending | the chunk's first corner of the position; for that first corner
    // itself, until it is numbered, the slot of its position in its partition's table.
    uint32_t vertex;
};

// A grid position, as a weld table compares it.
struct Key {
    int32_t x, y, z;
    bool operator==(const Key&) const = default;
};

uint32_t PartitionOf(uint64_t hash) {
    // Bits that neither the table slot (low bits) nor the tag (top seven bits) use.
    return uint32_t(hash >> 40) & (kPartitions - 1);
}

// One partition's weld table: open addressing with linear probing over a value (a vertex, or
// a corner of the chunk) and a control byte per slot, as in MStlWeldIndex; a slot does not
// carry its key, which the caller looks up from the value (keyOf) where the tag matches, five
// bytes a slot instead of seventeen. A partition's table is a sixty-fourth of the whole, so it
// mostly stays in a core's cache while its corners are welded. It is sized to the keys it is
// expected to hold rather than to a power of two, and may be seven eighths full: a probe steps
// over control bytes, 64 to a cache line, so a long run costs little. The slot of a hash is its
// low 32 bits scaled to the capacity, bits that neither the partition nor the tag uses.
class PartitionTable {
public:
    // An empty table for `count` keys, with a sixteenth more for the partitions that the hash
    // gives more than their share.
    void Reset(size_t count) { Allocate(count + count / 7 + count / 16 + 64); }
    bool Full() const { return (m_used + 1) * 8 > m_capacity * 7; }

    // The value at `key`, or kNoRef with `*where` the slot to insert at.
    template <class KeyOf>
    uint32_t Find(const Key& key, uint64_t hash, const KeyOf& keyOf, size_t* where) const {
        const uint8_t tag = Tag(hash);
        for (size_t slot = SlotOf(hash);; slot = Next(slot)) {
            const uint8_t control = m_control[slot];
            if (control == 0) {
                *where = slot;
                return kNoRef;
            }
            if (control == tag && keyOf(m_values[slot]) == key) return m_values[slot];
        }
    }
    void InsertAt(size_t slot, uint64_t hash, uint32_t value) {
        m_control[slot] = Tag(hash);
        m_values[slot] = value;
        ++m_used;
    }
    // Several threads may set the values of distinct slots at once.
    void Set(size_t slot, uint32_t value) { m_values[slot] = value; }
    void Prefetch(uint64_t hash) const {
        const size_t slot = SlotOf(hash);
        __builtin_prefetch(&m_control[slot]);
        __builtin_prefetch(&m_values[slot]);
    }

    // Doubles the table; moved(value, slot) is told where each value went.
    template <class KeyOf, class Moved>
    void Grow(const KeyOf& keyOf, const Moved& moved) {
        const std::unique_ptr<uint32_t[]> values = std::move(m_values);
        const std::unique_ptr<uint8_t[]> control = std::move(m_control);
        const size_t capacity = m_capacity;
        Allocate(capacity * 2);
        for (size_t i = 0; i < capacity; ++i) {
            if (control[i] == 0) continue;
            const Key k = keyOf(values[i]);
            size_t slot = SlotOf(MStlWeldIndex::Hash(k.x, k.y, k.z));
            while (m_control[slot] != 0) slot = Next(slot);
            m_control[slot] = control[i];
            m_values[slot] = values[i];
            ++m_used;
            moved(values[i], slot);
        }
    }

private:
    static uint8_t Tag(uint64_t hash) { return uint8_t(0x80 | (hash >> 57)); }
    // At most 2^32 slots, which is twice the most vertices a read numbers.
    void Allocate(size_t capacity) {
        capacity = std::min<size_t>(capacity, size_t(1) << 32);
        m_values = std::make_unique_for_overwrite<uint32_t[]>(capacity);
        m_control.reset(new uint8_t[capacity]());
        m_capacity = capacity;
        m_used = 0;
    }
    size_t SlotOf(uint64_t hash) const { return (hash & 0xFFFFFFFFu) * m_capacity >> 32; }
    size_t Next(size_t slot) const { return slot + 1 == m_capacity ? 0 : slot + 1; }

    std::unique_ptr<uint32_t[]> m_values;
    std::unique_ptr<uint8_t[]> m_control;
    size_t m_capacity = 0;
    size_t m_used = 0;
};

// Runs loops on the mesh's threads: the calling context's pool for 0, an arena of its own
// for more than one.
class Workers {
public:
    explicit Workers(int threads) {
        if (threads > 1) m_arena.emplace(threads);
    }
    // body(i) for every i below n.
    template <class Body>
    void For(size_t n, const Body& body) {
        Execute([&] { tbb::parallel_for(size_t(0), n, [&](size_t i) { body(i); }); });
    }
    // Starts `task` on the workers and returns at once; Wait waits for it. The task must stay
    // alive until then.
    template <class Task>
    void Start(const Task& task) {
        Execute([&] { m_group.run([&task] { task(); }); });
    }
    void Wait() {
        Execute([&] { m_group.wait(); });
    }

private:
    template <class Run>
    void Execute(const Run& run) {
        if (m_arena)
            m_arena->execute(run);
        else
            run();
    }

    std::optional<tbb::task_arena> m_arena;
    tbb::task_group m_group;
};

// Writes a zero byte into every page of the storage at `data`: its first touch, which maps it.
// The storage holds no objects yet, or none that are read before they are written.
void TouchPages(Workers& workers, void* data, size_t bytes) {
    constexpr size_t kPage = 4096, kRange = size_t(1) << 20;
    char* const base = static_cast<char*>(data);
    workers.For((bytes + kRange - 1) / kRange, [&](size_t r) {
        const size_t end = std::min(bytes, (r + 1) * kRange);
        for (size_t at = r * kRange; at < end; at += kPage) base[at] = 0;
    });
}

}  // namespace

bool mesh::detail::ParallelWeldPays(int threads) {
    return (threads == 0 ? tbb::this_task_arena::max_concurrency() : threads) >= 3;
}

uint32_t MStlBase::ReadBinaryInParallel(MFile& stream, uint32_t count, bool keepComputedNormals) {
    Workers workers(m_threads);
    const uint32_t chunk = std::min(count, kChunkRecords);
    const size_t cornerRoom = size_t(chunk) * 3;
    // Scratch of a chunk, written before it is read: left unset rather than zeroed.
    using std::make_unique_for_overwrite;
    const std::unique_ptr<uint8_t[]> raw[2] = {
        make_unique_for_overwrite<uint8_t[]>(size_t(chunk) * kBinaryRecord),
        make_unique_for_overwrite<uint8_t[]>(size_t(chunk) * kBinaryRecord)};
    const auto corners = make_unique_for_overwrite<Corner[]>(cornerRoom);  // in file order
    // The chunk's corners by partition, file order within each.
    const auto sorted = make_unique_for_overwrite<uint32_t[]>(cornerRoom);
    const auto partition = make_unique_for_overwrite<uint8_t[]>(cornerRoom);
    const auto isNew = make_unique_for_overwrite<uint8_t[]>(cornerRoom);
    const auto keep = make_unique_for_overwrite<uint8_t[]>(chunk);
    constexpr size_t kBlocks = kChunkRecords / kRecordsPerBlock;
    // Per block of records: its corners in each partition (then where they go in `sorted`),
    // its new vertices in each partition, where its new vertices and kept facets start.
    std::vector<uint32_t> inPartition(kBlocks * kPartitions), fresh(kPartitions * kBlocks);
    std::vector<uint32_t> kept(kBlocks), vertexBase(kBlocks), facetBase(kBlocks);
    uint32_t bucket[kPartitions + 1] = {};

    std::vector<PartitionTable> tables(kPartitions);
    for (PartitionTable& t : tables) t.Reset(m_vertices.capacity() / kPartitions + 1);
    const auto cornersOf = [](size_t b, uint32_t records) {
        return std::pair<uint32_t, uint32_t>(
            uint32_t(b) * kRecordsPerBlock * 3,
            std::min<uint32_t>(records, uint32_t(b + 1) * kRecordsPerBlock) * 3);
    };

    // The chunk after the one being welded is read meanwhile, into the other buffer.
    uint32_t done = 0;
    uint32_t want = chunk;
    // The pages of the facet and vertex arrays are first touched on all threads at once,
    // while the first chunk is read: touched chunk by chunk instead, each fault (and the
    // clearing of a large page) holds up the threads that write near it.
    const auto touch = [&] {
        TouchPages(workers, m_facets.data(), m_facets.capacity() * sizeof(MStlFacet));
        TouchPages(workers, m_vertices.data(), m_vertices.capacity() * sizeof(MStlVertex));
    };
    workers.Start(touch);
    size_t got = stream.ReadBytes(raw[0].get(), size_t(want) * kBinaryRecord);
    workers.Wait();
    for (int current = 0;; current ^= 1) {
        const uint8_t* const in = raw[current].get();
        const uint32_t arrived = static_cast<uint32_t>(got / kBinaryRecord);
        // Written by the weld task only, and read once it is done.
        uint32_t records = arrived, bad = arrived, blockStart = arrived;
        const auto weld = [&] {
            const size_t blocks = (records + kRecordsPerBlock - 1) / kRecordsPerBlock;

            // Corners to the grid, counted by partition; a facet with two corners on one grid
            // point is one with a repeated vertex. The first record with a value the grid cannot
            // hold is noted (a grid value of INT32_MIN is where to look).
            std::atomic<uint32_t> firstBad{records};
            workers.For(blocks, [&](size_t b) {
                uint32_t* tally = &inPartition[b * kPartitions];
                std::fill_n(tally, kPartitions, 0u);
                uint32_t facets = 0;
                const uint32_t end =
                    std::min<uint32_t>(records, uint32_t(b + 1) * kRecordsPerBlock);
                for (uint32_t k = uint32_t(b) * kRecordsPerBlock; k < end; ++k) {
                    const uint8_t* rec = in + size_t(k) * kBinaryRecord;
                    bool suspect = false;
                    Corner* c = &corners[size_t(k) * 3];
                    for (uint32_t i = 0; i < 3; ++i) {
                        const uint8_t* p = rec + 12 + 12 * i;
                        c[i].x = StlToGrid(LoadLEFloat(p));
                        c[i].y = StlToGrid(LoadLEFloat(p + 4));
                        c[i].z = StlToGrid(LoadLEFloat(p + 8));
                        suspect |=
                            c[i].x == INT32_MIN || c[i].y == INT32_MIN || c[i].z == INT32_MIN;
                        const uint8_t part =
                            uint8_t(PartitionOf(MStlWeldIndex::Hash(c[i].x, c[i].y, c[i].z)));
                        partition[size_t(k) * 3 + i] = part;
                        ++tally[part];
                    }
                    const auto same = [](const Corner& a, const Corner& d) {
                        return a.x == d.x && a.y == d.y && a.z == d.z;
                    };
                    keep[k] = !same(c[0], c[1]) && !same(c[1], c[2]) && !same(c[0], c[2]);
                    facets += keep[k];
                    if (suspect) {
                        bool fits = true;
                        for (int i = 0; i < 9; ++i)
                            fits &= StlFitsGrid(LoadLEFloat(rec + 12 + 4 * i));
                        uint32_t seen = firstBad.load();
                        while (!fits && k < seen && !firstBad.compare_exchange_weak(seen, k)) {
                        }
                    }
                }
                kept[b] = facets;
            });
            // As the sequential reader does, the block that holds the value is read in full, and
            // the read ends there.
            bad = firstBad.load();
            if (bad < records) {
                blockStart = bad / kRecordsPerBlock * kRecordsPerBlock;
                records = std::min(records, blockStart + kRecordsPerBlock);
            }
            const size_t used = (records + kRecordsPerBlock - 1) / kRecordsPerBlock;

            uint32_t at = 0;
            for (uint32_t p = 0; p < kPartitions; ++p) {
                bucket[p] = at;
                for (size_t b = 0; b < used; ++b) {
                    const uint32_t n = inPartition[b * kPartitions + p];
                    inPartition[b * kPartitions + p] = at;
                    at += n;
                }
            }
            bucket[kPartitions] = at;
            workers.For(used, [&](size_t b) {
                uint32_t* next = &inPartition[b * kPartitions];
                const auto [from, to] = cornersOf(b, records);
                for (uint32_t i = from; i < to; ++i) {
                    sorted[next[partition[i]]++] = i;
                    isNew[i] = 0;
                }
            });

            // Each partition welds its corners in file order: a corner finds the vertex of its
            // position, or the chunk's first corner there (pending), or is that first corner.
            workers.For(kPartitions, [&](size_t p) {
                PartitionTable& table = tables[p];
                uint32_t* newIn = &fresh[p * kBlocks];
                std::fill_n(newIn, used, 0u);
                const auto moved = [&](uint32_t value, size_t slot) {
                    if (value & kPending) corners[value & ~kPending].vertex = uint32_t(slot);
                };
                // A table value's position: its vertex's, or its corner's in the chunk.
                const auto keyOf = [&](uint32_t value) {
                    if (value & kPending) {
                        const Corner& c = corners[value & ~kPending];
                        return Key{c.x, c.y, c.z};
                    }
                    const MStlVertex& v = m_vertices[value];
                    return Key{v.x, v.y, v.z};
                };
                // The hashes of the next kAhead corners, whose slots are being fetched.
                constexpr uint32_t kAhead = 8;
                uint64_t ahead[kAhead];
                const uint32_t first = bucket[p], last = bucket[p + 1];
                const auto hashOf = [&](uint32_t i) {
                    const Corner& c = corners[sorted[i]];
                    const uint64_t hash = MStlWeldIndex::Hash(c.x, c.y, c.z);
                    table.Prefetch(hash);
                    return hash;
                };
                for (uint32_t i = first; i < last && i < first + kAhead; ++i)
                    ahead[i % kAhead] = hashOf(i);
                for (uint32_t i = first; i < last; ++i) {
                    const uint64_t hash = ahead[i % kAhead];
                    if (i + kAhead < last) ahead[i % kAhead] = hashOf(i + kAhead);
                    const uint32_t corner = sorted[i];
                    Corner& c = corners[corner];
                    if (table.Full()) table.Grow(keyOf, moved);
                    size_t where = 0;
                    const uint32_t found = table.Find({c.x, c.y, c.z}, hash, keyOf, &where);
                    if (found != kNoRef) {
                        c.vertex = found;
                        continue;
                    }
                    table.InsertAt(where, hash, kPending | corner);
                    c.vertex = uint32_t(where);
                    isNew[corner] = 1;
                    ++newIn[corner / (kRecordsPerBlock * 3)];
                }
            });

            // The chunk's new vertices are numbered in file order, block after block; so are its
            // facets.
            uint32_t vertices = static_cast<uint32_t>(m_vertices.size());
            uint32_t facets = static_cast<uint32_t>(m_facets.size());
            const uint32_t firstFacet = facets;
            for (size_t b = 0; b < used; ++b) {
                vertexBase[b] = vertices;
                for (uint32_t p = 0; p < kPartitions; ++p) vertices += fresh[p * kBlocks + b];
                facetBase[b] = facets;
                facets += kept[b];
            }
            m_vertices.resize(vertices);
            m_vertexCount = vertices;
            workers.For(used, [&](size_t b) {
                uint32_t next = vertexBase[b];
                const auto [from, to] = cornersOf(b, records);
                for (uint32_t i = from; i < to; ++i) {
                    if (!isNew[i]) continue;
                    Corner& c = corners[i];
                    tables[partition[i]].Set(c.vertex, next);
                    c.vertex = next;
                    m_vertices[next++] = VertexRecord(c.x, c.y, c.z, 0);
                }
            });

            // Every corner's vertex (a pending one is that of the chunk's first corner of its
            // position, numbered now); facets with a repeated vertex are dropped, as AddFacet
            // refuses them.
            m_facets.resize(facets);
            m_facetCount += facets - firstFacet;
            m_lastRead.collapsed += records - (facets - firstFacet);
            workers.For(used, [&](size_t b) {
                uint32_t next = facetBase[b];
                const uint32_t end =
                    std::min<uint32_t>(records, uint32_t(b + 1) * kRecordsPerBlock);
                for (uint32_t k = uint32_t(b) * kRecordsPerBlock; k < end; ++k) {
                    if (!keep[k]) continue;
                    const Corner* c = &corners[size_t(k) * 3];
                    MStlFacet record{};
                    for (int i = 0; i < 3; ++i) {
                        const uint32_t v = c[i].vertex;
                        record.v[i] = (v & kPending) ? corners[v & ~kPending].vertex : v;
                    }
                    if (keepComputedNormals) {
                        const int32_t pa[3] = {c[0].x, c[0].y, c[0].z},
                                      pb[3] = {c[1].x, c[1].y, c[1].z},
                                      pc[3] = {c[2].x, c[2].y, c[2].z};
                        NormalFromCorners(pa, pb, pc, record.normal);
                    } else {
                        const uint8_t* rec = in + size_t(k) * kBinaryRecord;
                        for (int i = 0; i < 3; ++i) record.normal[i] = LoadLEFloat(rec + 4 * i);
                    }
                    m_facets[next++] = record;
                }
            });
        };
        workers.Start(weld);
        const uint32_t nextWant = arrived == want ? std::min(chunk, count - done - arrived) : 0;
        if (nextWant > 0)
            got = stream.ReadBytes(raw[current ^ 1].get(), size_t(nextWant) * kBinaryRecord);
        workers.Wait();

        if (bad < records) {
            float values[9];
            std::memcpy(values, in + size_t(bad) * kBinaryRecord + 12, sizeof values);
            m_lastRead.status = CheckCorners(values, uint64_t(done) + bad + 1);
            m_lastRead.records = done + blockStart;
            ProgressStep(records);
            return done + records;
        }
        done += records;
        m_lastRead.records = done;
        ProgressStep(records);
        if (nextWant == 0) break;
        want = nextWant;
    }
    return done;
}

void MStlBase::PlaceLinksInParallel() {
    // Counted and placed through atomic cursors, facets side by side; each vertex's facets
    // then stand in the order the threads met them and are sorted back into facet order, which
    // is what the sequential placing gives. The arrays are first written here, on all
    // threads, so their page faults are shared out too.
    Workers workers(m_threads);
    constexpr size_t kRange = 16 * 1024;
    const size_t facets = m_facets.size();
    const size_t vertices = m_vertices.size();
    const size_t facetRanges = (facets + kRange - 1) / kRange;
    const size_t vertexRanges = (vertices + kRange - 1) / kRange;
    const auto vertexEnd = [&](size_t r) { return std::min(vertices, (r + 1) * kRange); };
    const auto eachCorner = [&](size_t r, const auto& corner) {
        const size_t end = std::min(facets, (r + 1) * kRange);
        for (size_t i = r * kRange; i < end; ++i) {
            const MStlFacet& f = m_facets[i];
            if (f.v[0] == kNoRef) continue;
            for (const MStlVertexRef v : f.v) corner(v, static_cast<MStlFacetRef>(i));
        }
    };
    const std::unique_ptr<uint32_t[]> cursor(new uint32_t[vertices]);
    const auto take = [&](MStlVertexRef v) {
        return std::atomic_ref<uint32_t>(cursor[v]).fetch_add(1, std::memory_order_relaxed);
    };
    workers.For(vertexRanges,
                [&](size_t r) { std::fill(&cursor[r * kRange], &cursor[0] + vertexEnd(r), 0u); });
    workers.For(facetRanges,
                [&](size_t r) { eachCorner(r, [&](MStlVertexRef v, MStlFacetRef) { take(v); }); });

    // Where each range of vertices starts its spans, then the spans themselves.
    std::vector<uint32_t> rangeStart(vertexRanges + 1, 0);
    workers.For(vertexRanges, [&](size_t r) {
        rangeStart[r + 1] = std::accumulate(&cursor[r * kRange], &cursor[0] + vertexEnd(r), 0u);
    });
    std::partial_sum(rangeStart.begin(), rangeStart.end(), rangeStart.begin());
    m_spans.resize(vertices);
    m_links.resize(rangeStart.back());
    workers.For(vertexRanges, [&](size_t r) {
        SpansFromCounts(cursor.get(), r * kRange, vertexEnd(r), rangeStart[r]);
    });

    workers.For(facetRanges, [&](size_t r) {
        eachCorner(r, [&](MStlVertexRef v, MStlFacetRef f) { m_links[take(v)] = f; });
    });
    workers.For(vertexRanges, [&](size_t r) {
        for (size_t v = r * kRange; v < vertexEnd(r); ++v) {
            MStlFacetRef* first = m_links.data() + m_spans[v].offset;
            std::sort(first, first + m_spans[v].count);
        }
    });
}

uint32_t MStlBase::WriteBinaryInParallel(MFile& stream) {
    Workers workers(m_threads);
    MProgressPhase phase(0.0, m_facetCount);
    std::vector<std::vector<uint8_t>> buffers(kWriteTasks);
    uint32_t written[kWriteTasks], listed[kWriteTasks];
    uint32_t total = 0;
    const size_t slots = m_facets.size();
    for (size_t first = 0; first < slots; first += kWriteSlots * kWriteTasks) {
        const size_t tasks = std::min(kWriteTasks, (slots - first + kWriteSlots - 1) / kWriteSlots);
        workers.For(tasks, [&](size_t t) {
            const size_t from = first + t * kWriteSlots, to = std::min(slots, from + kWriteSlots);
            std::vector<uint8_t>& out = buffers[t];
            out.resize((to - from) * kBinaryRecord);
            uint8_t* rec = out.data();
            uint32_t n = 0, seen = 0;
            for (size_t f = from; f < to; ++f) {
                const MStlFacet& r = m_facets[f];
                if (r.v[0] == kNoRef) continue;
                ++seen;
                if (IsDegenerate(static_cast<MStlFacetRef>(f))) continue;
                std::memset(rec, 0, kBinaryRecord);
                for (int i = 0; i < 3; ++i) StoreLEFloat(rec + 4 * i, r.normal[i]);
                for (int k = 0; k < 3; ++k) {
                    const MStlVertex& v = m_vertices[r.v[k]];
                    StoreLEFloat(rec + 12 + 12 * k, static_cast<float>(GridToStl(v.x)));
                    StoreLEFloat(rec + 16 + 12 * k, static_cast<float>(GridToStl(v.y)));
                    StoreLEFloat(rec + 20 + 12 * k, static_cast<float>(GridToStl(v.z)));
                }
                rec += kBinaryRecord;
                ++n;
            }
            written[t] = n;
            listed[t] = seen;
        });
        for (size_t t = 0; t < tasks; ++t) {
            stream.WriteBytes(buffers[t].data(), size_t(written[t]) * kBinaryRecord);
            total += written[t];
            ProgressStep(listed[t]);
        }
    }
    return total;
}

// ASCII text in ranges. A sequential read alternates searching for a keyword, which passes over
// any other words, and reading numbers. In a regular text the words passed over are only those
// between facet blocks (solid and endsolid lines), so a range that begins at a word "facet" is
// read alike whether the reading starts there or comes to it from the start. A range is read
// strictly: every block must be exactly the keywords and whole-word numbers in their order.
// Where a text is irregular, a strict reading meets a word it does not expect, and the whole
// file goes to the sequential reader instead.
namespace {

constexpr size_t kAsciiRange = size_t(1) << 20;
constexpr size_t kAsciiInMemory = size_t(1) << 30;
constexpr size_t kScannerPiece = 79;

bool AsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool WordIs(const char* w, size_t n, std::string_view keyword) {
    return AsciiEqualNoCase({w, n}, keyword);
}

// The words of [p, end), one at a time.
struct AsciiWords {
    const char* p;
    const char* end;
    bool Next(const char** word, size_t* n) {
        while (p < end && AsciiSpace(*p)) ++p;
        if (p == end) return false;
        *word = p;
        while (p < end && !AsciiSpace(*p)) ++p;
        *n = size_t(p - *word);
        return true;
    }
};

// The first word "facet" that starts at or after `at` (inside a word: after it), or `end`.
const char* NextFacetWord(const char* begin, const char* at, const char* end) {
    if (at > begin && at < end && !AsciiSpace(at[-1]))
        while (at < end && !AsciiSpace(*at)) ++at;
    AsciiWords words{at, end};
    const char* w = nullptr;
    size_t n = 0;
    while (words.Next(&w, &n))
        if (WordIs(w, n, "facet")) return w;
    return end;
}

// Reads the blocks of [from, to) strictly; false when the text is irregular. Only the text's
// last range may end inside a block, which then is no facet; `*endsInside` tells that it had
// begun (its "facet normal" read). A text that ends inside or right after the word "facet" is
// left to the sequential reader, which knows what came before it.
bool ParseAsciiRange(const char* from, const char* to, bool last, std::vector<AsciiFacet>* out,
                     bool* endsInside) {
    AsciiWords words{from, to};
    const char* w = nullptr;
    size_t n = 0;
    // 1 matched, 0 the text ended, -1 something else.
    const auto key = [&](std::string_view k) {
        if (!words.Next(&w, &n)) return 0;
        return n <= kScannerPiece && WordIs(w, n, k) ? 1 : -1;
    };
    const auto number = [&](float* value) {
        if (!words.Next(&w, &n)) return 0;
        return n <= kScannerPiece && MStlAsciiScanner::WordIsNumber(w, w + n, value) ? 1 : -1;
    };
    for (;;) {
        bool block = false, passed = false;
        while (words.Next(&w, &n)) {
            if (n > kScannerPiece) return false;
            if ((block = WordIs(w, n, "facet"))) break;
            passed = true;
        }
        if (!block) return !(passed && w + n == to && IsCutKeyword({w, n}, "facet"));
        AsciiFacet f{};
        int r = key("normal");
        if (r == 0) return false;
        for (int i = 0; i < 3 && r > 0; ++i) r = number(&f.normal[i]);
        if (r > 0) r = key("outer");
        if (r > 0) r = key("loop");
        for (int k = 0; k < 3 && r > 0; ++k) {
            r = key("vertex");
            for (int i = 0; i < 3 && r > 0; ++i) r = number(&f.corners[3 * k + i]);
        }
        if (r > 0) r = key("endloop");
        if (r > 0) r = key("endfacet");
        if (r < 0) return false;
        if (r == 0) {
            *endsInside = last;
            return last;
        }
        out->push_back(f);
    }
}

}  // namespace

bool mesh::detail::ParseAsciiInRanges(MFile& stream, int threads, std::vector<AsciiFacet>* facets,
                                      uint64_t* endsInsideAt) {
    const int64_t length = stream.Length();
    if (length <= 0 || uint64_t(length) > kAsciiInMemory || !stream.Seek(0, kSeekSet)) return false;
    // One more byte: the number parser reads the character after a word.
    std::vector<char> text(size_t(length) + 1, '\0');
    if (stream.ReadBytes(text.data(), size_t(length)) != size_t(length)) return false;
    const char* const begin = text.data();
    const char* const end = begin + length;
    if (std::memchr(begin, '\0', size_t(length))) return false;

    // Where the sequential reader's search for "solid" ends.
    AsciiWords words{begin, end};
    const char* w = nullptr;
    size_t n = 0;
    bool solid = false;
    while (!solid && words.Next(&w, &n)) {
        if (n > kScannerPiece) return false;
        solid = WordIs(w, n, "solid");
    }
    if (!solid) return false;
    const char* const first = words.p;

    const size_t ranges = std::max<size_t>(1, size_t(end - first) / kAsciiRange);
    std::vector<const char*> starts(ranges + 1, end);
    std::vector<std::vector<AsciiFacet>> parts(ranges);
    std::vector<uint8_t> regular(ranges, 1), inside(ranges, 0);
    Workers workers(threads);
    workers.For(ranges, [&](size_t i) {
        starts[i] = i == 0 ? first : NextFacetWord(first, first + i * kAsciiRange, end);
    });
    for (size_t i = 1; i <= ranges; ++i) starts[i] = std::max(starts[i], starts[i - 1]);
    workers.For(ranges, [&](size_t i) {
        bool endsInside = false;
        regular[i] =
            ParseAsciiRange(starts[i], starts[i + 1], starts[i + 1] == end, &parts[i], &endsInside);
        inside[i] = endsInside;
    });
    if (std::find(regular.begin(), regular.end(), 0) != regular.end()) return false;
    if (endsInsideAt) {
        *endsInsideAt = 0;
        if (std::find(inside.begin(), inside.end(), 1) != inside.end()) {
            LineCounter lines;
            lines.Add(begin, size_t(length));
            *endsInsideAt = lines.LastLine();
        }
    }
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    facets->clear();
    facets->reserve(total);
    for (const auto& part : parts) facets->insert(facets->end(), part.begin(), part.end());
    return true;
}
