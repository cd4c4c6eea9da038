#pragma once

// The coded-stream decoder as it was first written: the walk replayed on MStlGrowBorder,
// whose PointAt walks the border and whose split and union move points one by one. It is kept
// here, slow but plainly right, for the codec's tests to compare the decoder against, and it
// decodes one operation at a time so that a test can make streams that follow a live walk.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "foundation/Status.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlGrowBorder.h"

namespace meshtest {

class ReferenceDecoder : public MStlGrowBorder {
public:
    enum Step { kMore, kEnd, kFailed };

    explicit ReferenceDecoder(MStlBase& mesh)
        : MStlGrowBorder(mesh), m_firstNew(mesh.VertexCount()) {
        mesh.SetVertexLinks(false);
    }

    // Decodes the operation at bytes[*pos], moving *pos past what it read (up to the end of
    // the bytes when they run out).
    Step Next(std::span<const uint8_t> bytes, size_t* pos) {
        MStlBase& mesh = Mesh();
        uint8_t byte;
        if (!Take(bytes, pos, &byte, 1)) return Fail("mesh stream ends before its end byte");
        if (byte == 0xFF) {
            SetCase(OpEnd);
            return kEnd;
        }
        const uint8_t op = byte & 7;
        if (op != OpNewVertex && (byte & 0xF8) != 0) return Fail("unknown operation byte");
        if (op == OpSeed) {
            int32_t p[9];
            if (!Take(bytes, pos, p, sizeof p)) return Fail("mesh stream ends inside a seed facet");
            const bool repeats = (p[0] == p[3] && p[1] == p[4] && p[2] == p[5]) ||
                                 (p[3] == p[6] && p[4] == p[7] && p[5] == p[8]) ||
                                 (p[0] == p[6] && p[1] == p[7] && p[2] == p[8]);
            if (repeats) return Fail("seed facet repeats a vertex");
            const MStlVertexRef v2 = mesh.AppendVertexUnwelded(p[6], p[7], p[8]);
            const MStlVertexRef v1 = mesh.AppendVertexUnwelded(p[3], p[4], p[5]);
            const MStlVertexRef v0 = mesh.AppendVertexUnwelded(p[0], p[1], p[2]);
            const MStlFacetRef f = mesh.AddFacet(v0, v1, v2, 0);
            SetCase(OpSeed);
            SetFacetAcross(f, kNoRef);
            Start(f);
            return kMore;
        }
        if (m_gate == kNoRef) return Fail("operation needs a gate but the walk has ended");
        if (op == OpSkip) {
            SetCase(OpSkip);
            SetFacetAcross(kNoRef, kNoRef);
            Advance();
            return kMore;
        }
        const M3dPointRef g = m_gate;
        const M3dPointRef n = Point(g).next;
        const MStlVertexRef a = Point(g).data.vertex;
        const MStlVertexRef b = Point(n).data.vertex;
        MStlVertexRef c = kNoRef;
        SetFound(kNoRef, kNoRef);
        switch (op) {
            case OpNewVertex: {
                const int w = ((byte & 0x18) + 8) / 8;
                uint8_t raw[12];
                if (!Take(bytes, pos, raw, size_t(3 * w)))
                    return Fail("mesh stream ends inside a new vertex");
                uint32_t value[3] = {0, 0, 0};
                for (int i = 0; i < 3; ++i)
                    for (int k = 0; k < w; ++k) value[i] |= uint32_t(raw[w * i + k]) << (8 * k);
                if (w <= 3) {
                    const MStlVertex& av = mesh.Vertex(a);
                    const uint32_t base[3] = {uint32_t(av.x), uint32_t(av.y), uint32_t(av.z)};
                    for (int i = 0; i < 3; ++i) {
                        if (byte & (0x80 >> i)) value[i] = 0u - value[i];
                        value[i] += base[i];
                    }
                }
                c = mesh.AppendVertexUnwelded(int32_t(value[0]), int32_t(value[1]),
                                              int32_t(value[2]));
                break;
            }
            case OpConnectForward:
            case OpClose:
                c = Point(Point(n).next).data.vertex;
                break;
            case OpConnectBackward:
                c = Point(Point(g).prev).data.vertex;
                break;
            default: {  // OpSplit, OpUnion
                uint32_t index;
                if (!Take(bytes, pos, &index, 4))
                    return Fail("mesh stream ends inside a border point index");
                M3dPointRef found;
                M3dContourRef contour;
                if (!PointAt(index, &found, &contour))
                    return Fail("border point index beyond the border");
                if (op == OpSplit ? (contour != m_current || found == g || found == n)
                                  : contour == m_current)
                    return Fail("border point index names a point the operation cannot use");
                SetFound(found, contour);
                c = Point(found).data.vertex;
                break;
            }
        }
        if (SamePlace(a, b) || SamePlace(b, c) || SamePlace(a, c))
            return Fail("facet repeats a vertex");
        const MStlFacetRef f = mesh.AddFacet(b, a, c, 0);
        SetFacetAcross(f, c);
        SetCase(op);
        GrowStep();
        return kMore;
    }

    // What the decoder does once the operations are over, however they ended.
    void Finish() {
        ClearContours();
        Mesh().WeldVerticesFrom(m_firstNew);
        Mesh().SetVertexLinks(true);
    }

    const Status& LastStatus() const { return m_status; }

private:
    bool Take(std::span<const uint8_t> bytes, size_t* pos, void* out, size_t n) {
        if (bytes.size() - *pos < n) {
            *pos = bytes.size();
            return false;
        }
        std::memcpy(out, bytes.data() + *pos, n);
        *pos += n;
        return true;
    }
    Step Fail(const char* why) {
        m_status = Status::Corrupt(why);
        return kFailed;
    }
    bool SamePlace(MStlVertexRef p, MStlVertexRef q) {
        const MStlVertex& u = Mesh().Vertex(p);
        const MStlVertex& v = Mesh().Vertex(q);
        return u.x == v.x && u.y == v.y && u.z == v.z;
    }

    MStlVertexRef m_firstNew;
    Status m_status;
};

// The result of decoding `bytes` with the reference decoder into `mesh` (which should be
// empty): whether it succeeded, why not, and how many bytes it consumed.
struct ReferenceResult {
    bool ok = false;
    std::string why;
    size_t consumed = 0;
};

inline ReferenceResult ReferenceDecode(std::span<const uint8_t> bytes, MStlBase& mesh) {
    ReferenceDecoder decoder(mesh);
    ReferenceResult r;
    ReferenceDecoder::Step step;
    do {
        step = decoder.Next(bytes, &r.consumed);
    } while (step == ReferenceDecoder::kMore);
    decoder.Finish();
    r.ok = step == ReferenceDecoder::kEnd;
    r.why = decoder.LastStatus().ToString();
    return r;
}

}  // namespace meshtest
