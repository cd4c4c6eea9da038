// STL import: reading a file from disk into a welded mesh, the way an import does it
// (ReadStlFile: ASCII test, then the binary reader with normals computed, or the ASCII
// reader). The inputs are tori written once per process into a temporary folder, so the file
// is in the page cache and the figures are the reader's, not the disk's.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchMeshes.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlFileReader.h"

namespace {

void ReadStl(benchmark::State& state, bench::StlForm form) {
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

void BM_ReadBinaryStl(benchmark::State& state) { ReadStl(state, bench::StlForm::Binary); }
void BM_ReadAsciiStl(benchmark::State& state) { ReadStl(state, bench::StlForm::Ascii); }

}  // namespace

BENCHMARK(BM_ReadBinaryStl)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// No 2M case: the 500 MB text would take longer to write than the whole run.
BENCHMARK(BM_ReadAsciiStl)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
