// STL import: reading a file from disk into a welded mesh, the way an import does it
// (ReadStlFile: ASCII test, then the binary reader with normals computed, or the ASCII
// reader). The inputs are tori written once per process into a temporary folder, so the file
// is in the page cache and the figures are the reader's, not the disk's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchMeshes.h"
#include "foundation/MLargePages.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlFileReader.h"

namespace {

// threads: as MStlBase::SetThreads (1 the sequential reader, 0 every core).
void ReadStl(benchmark::State& state, bench::StlForm form, int threads) {
    std::string why;
    const bench::BenchFile* file =
        bench::TorusFile(static_cast<uint32_t>(state.range(0)), form, &why);
    if (!file) {
        state.SkipWithError(why.c_str());
        return;
    }
    uint32_t facets = 0, vertices = 0;
    for (auto _ : state) {
        auto mesh = std::make_unique<MStlBase>();
        mesh->SetThreads(threads);
        if (Status s = ReadStlFile(file->path, *mesh); !s.ok()) {
            state.SkipWithError(s.ToString().c_str());
            break;
        }
        facets = mesh->FacetCount();
        vertices = mesh->VertexCount();
        benchmark::DoNotOptimize(facets);
        // Giving the memory back is not part of reading.
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
    if (state.error_occurred()) return;
    if (facets != file->triangles) {
        why =
            "read " + std::to_string(facets) + " of " + std::to_string(file->triangles) + " facets";
        state.SkipWithError(why.c_str());
        return;
    }
    const auto n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file->bytes));
    state.counters["triangles"] = benchmark::Counter(n * facets, benchmark::Counter::kIsRate);
    state.counters["vertices"] = vertices;
}

void BM_ReadBinaryStl(benchmark::State& state) { ReadStl(state, bench::StlForm::Binary, 1); }
void BM_ReadBinaryStlAllCores(benchmark::State& state) {
    ReadStl(state, bench::StlForm::Binary, 0);
}
void BM_ReadAsciiStl(benchmark::State& state) { ReadStl(state, bench::StlForm::Ascii, 1); }

// The floors of a binary read, to set its figures against: the file's bytes read with fread
// into a buffer allocated once, and the first touch of as many fresh bytes (under the large
// page advice the mesh's arrays get) on every core, one write a 4 KB page.
void BM_ReadFloorFread(benchmark::State& state) {
    std::string why;
    const bench::BenchFile* file =
        bench::TorusFile(static_cast<uint32_t>(state.range(0)), bench::StlForm::Binary, &why);
    if (!file) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<char> buffer(file->bytes);
    for (auto _ : state) {
        FILE* f = std::fopen(file->path.c_str(), "rb");
        const size_t got = f ? std::fread(buffer.data(), 1, buffer.size(), f) : 0;
        if (f) std::fclose(f);
        if (got != buffer.size()) {
            state.SkipWithError("cannot read the file");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file->bytes));
}

void BM_ReadFloorFirstTouch(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0)) * 50 + 84;  // a binary file's length
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        std::unique_ptr<char[]> block(new char[bytes]);
        AdviseLargePages(block.get(), bytes);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const size_t from = bytes * t / threads, to = bytes * (t + 1) / threads;
                for (size_t at = from; at < to; at += 4096) block[at] = 1;
            });
        for (std::thread& w : workers) w.join();
        benchmark::DoNotOptimize(block.get());
        state.PauseTiming();  // giving the memory back is not part of it
        block.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_ReadBinaryStl)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadBinaryStlAllCores)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadFloorFread)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFloorFirstTouch)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
// No 2M case: the 500 MB text would take longer to write than the whole run.
BENCHMARK(BM_ReadAsciiStl)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
