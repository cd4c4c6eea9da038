// The mesh codec: encoding a welded mesh into a memory stream and decoding that stream into a
// fresh mesh. The meshes are the stl_bench tori and the 1M sphere of the pack figures (poles
// closed by fans), read once per process; the decoder's input is the encoder's output, checked
// once against the mesh it came from before any timing. Meshes keep one thread (the default).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchMeshes.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"

namespace {

struct Prepared {
    std::unique_ptr<MStlBase> mesh;
    std::vector<uint8_t> coded;
};

enum Shape : int64_t { kTorus = 0, kSphere = 1 };

// Reads the named mesh of the bench set (written to a temporary file for the purpose).
Status ReadNamedMesh(const std::string& name, MStlBase& mesh) {
    std::error_code ec;
    const std::string path = (std::filesystem::temp_directory_path(ec) /
                              ("trivault-codec-" + std::to_string(getpid()) + "-" + name + ".stl"));
    Status s = bench::WriteNamedMesh(name, path);
    if (s.ok()) s = ReadStlFile(path, mesh);
    std::filesystem::remove(path, ec);
    return s;
}

// The torus of `triangles` facets or the 1M sphere, read and encoded, or null with the reason
// in `why`.
const Prepared* Prepare(uint32_t triangles, Shape shape, std::string* why) {
    static std::map<std::pair<uint32_t, Shape>, Prepared> cache;
    if (auto it = cache.find({triangles, shape}); it != cache.end()) return &it->second;
    Prepared p;
    p.mesh = std::make_unique<MStlBase>();
    Status read = Status::Ok();
    if (shape == kSphere) {
        if (triangles != 1000000) {
            *why = "the sphere is coded at 1M triangles only";
            return nullptr;
        }
        read = ReadNamedMesh("sphere_1m", *p.mesh);
    } else {
        const bench::BenchFile* file = bench::TorusFile(triangles, bench::StlForm::Binary, why);
        if (!file) return nullptr;
        read = ReadStlFile(file->path, *p.mesh);
    }
    if (!read.ok()) {
        *why = read.ToString();
        return nullptr;
    }
    MMemFile out;
    out.Reset(0);
    MStlCodec encoder(*p.mesh);
    encoder.AttachStream(&out);
    if (!encoder.Run()) {
        *why = "encode: " + encoder.LastStatus().ToString();
        return nullptr;
    }
    p.coded.assign(out.Bytes().begin(), out.Bytes().end());

    MMemFile in(p.coded);
    MStlBase decoded;
    MStlCodec decoder(decoded);
    decoder.AttachStream(&in);
    if (!decoder.Run()) {
        *why = "decode: " + decoder.LastStatus().ToString();
        return nullptr;
    }
    if (std::string diff; !SameMesh(*p.mesh, decoded, &diff)) {
        *why = "decoded mesh differs: " + diff;
        return nullptr;
    }
    return &cache.emplace(std::make_pair(triangles, shape), std::move(p)).first->second;
}

void SetCounters(benchmark::State& state, const Prepared& p) {
    const auto n = static_cast<double>(state.iterations());
    const double facets = p.mesh->FacetCount();
    // Stream bytes: written by the encoder, read by the decoder.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(p.coded.size()));
    state.counters["triangles"] = benchmark::Counter(n * facets, benchmark::Counter::kIsRate);
    state.counters["B/triangle"] = static_cast<double>(p.coded.size()) / facets;
}

enum class EncodeForm { Canonical, AsImport, Bounded, OnAllCores };

// Encoding as the codec's own walk, as an import codes a part (WriteCodedMesh: the canonical
// walk under its limits, whose stream is held until complete), by bounded walks, or as the
// codec's own walk with the mesh on every core.
void EncodeIn(benchmark::State& state, EncodeForm form) {
    std::string why;
    const Prepared* p = Prepare(static_cast<uint32_t>(state.range(0)), Shape(state.range(1)), &why);
    if (!p) {
        state.SkipWithError(why.c_str());
        return;
    }
    MMemFile out;
    // On all cores the encoder prepares its look across on every core, as a pack on every
    // core does; the walk itself runs on one.
    p->mesh->SetThreads(form == EncodeForm::OnAllCores ? 0 : 1);
    for (auto _ : state) {
        // A new owned buffer each time: the stream's growth is part of encoding.
        out.Reset(0);
        Status s = Status::Ok();
        bool fellBack = false;
        if (form == EncodeForm::AsImport) {
            s = WriteCodedMesh(*p->mesh, out, &fellBack);
        } else {
            MStlCodec codec(*p->mesh);
            codec.SetBoundedWalks(form == EncodeForm::Bounded);
            codec.AttachStream(&out);
            if (!codec.Run()) s = codec.LastStatus();
        }
        if (fellBack) s = Status::Unsupported("an import fell back");
        if (!s.ok()) {
            state.SkipWithError(("encode: " + s.ToString()).c_str());
            break;
        }
        benchmark::DoNotOptimize(out.GetBuffer());
    }
    p->mesh->SetThreads(1);
    if (state.error_occurred()) return;
    // The torus grows freely, so no bounded walk is cut and every form gives its stream (the
    // sphere is coded canonically only).
    if (!std::equal(out.Bytes().begin(), out.Bytes().end(), p->coded.begin(), p->coded.end())) {
        state.SkipWithError("a repeated encode gave other bytes");
        return;
    }
    SetCounters(state, *p);
}

void BM_EncodeMesh(benchmark::State& state) { EncodeIn(state, EncodeForm::Canonical); }
void BM_EncodeAsImport(benchmark::State& state) { EncodeIn(state, EncodeForm::AsImport); }
void BM_EncodeBoundedWalks(benchmark::State& state) { EncodeIn(state, EncodeForm::Bounded); }
void BM_EncodeOnAllCores(benchmark::State& state) { EncodeIn(state, EncodeForm::OnAllCores); }

void BM_DecodeMesh(benchmark::State& state) {
    std::string why;
    const Prepared* p = Prepare(static_cast<uint32_t>(state.range(0)), Shape(state.range(1)), &why);
    if (!p) {
        state.SkipWithError(why.c_str());
        return;
    }
    MMemFile in(p->coded);
    for (auto _ : state) {
        in.Seek(0, kSeekSet);
        auto mesh = std::make_unique<MStlBase>();
        {
            MStlCodec codec(*mesh);
            codec.AttachStream(&in);
            if (!codec.Run()) why = "decode: " + codec.LastStatus().ToString();
        }
        if (why.empty() && mesh->FacetCount() != p->mesh->FacetCount())
            why = "decode gave " + std::to_string(mesh->FacetCount()) + " facets";
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
        benchmark::DoNotOptimize(mesh->VertexCount());
        // Giving the mesh's memory back is not part of decoding.
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
    if (state.error_occurred()) return;
    SetCounters(state, *p);
}

// The cases of one benchmark, as (triangles, shape) pairs, timed in milliseconds of real time.
void Cases(benchmark::internal::Benchmark* b, std::initializer_list<std::array<int64_t, 2>> cases) {
    b->ArgNames({"triangles", "sphere"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const auto& [triangles, shape] : cases) b->Args({triangles, shape});
}

void AllSizes(benchmark::internal::Benchmark* b) {
    Cases(b, {{100000, kTorus}, {1000000, kTorus}, {1000000, kSphere}, {2000000, kTorus}});
}

}  // namespace

BENCHMARK(BM_EncodeMesh)->Apply(AllSizes);
BENCHMARK(BM_EncodeOnAllCores)->Apply([](benchmark::internal::Benchmark* b) {
    Cases(b, {{1000000, kTorus}, {1000000, kSphere}});
});
BENCHMARK(BM_EncodeAsImport)->Apply([](benchmark::internal::Benchmark* b) {
    Cases(b, {{100000, kTorus}, {1000000, kSphere}, {2000000, kTorus}});
});
BENCHMARK(BM_EncodeBoundedWalks)->Apply([](benchmark::internal::Benchmark* b) {
    Cases(b, {{100000, kTorus}, {2000000, kTorus}});
});
BENCHMARK(BM_DecodeMesh)->Apply(AllSizes);

BENCHMARK_MAIN();
