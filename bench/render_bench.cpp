// Preview rendering against import: an archive renders both preview images of every part it
// adds right after reading its STL file, so the two figures are read side by side. The input
// is the 1M-facet jittered torus, written once per process into a temporary folder (page
// cache, so the read figure is the reader's and not the disk's).

#include <benchmark/benchmark.h>

#include <string>

#include "BenchMeshes.h"
#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVSTLData.h"
#include "render/RenderPreviewImage.h"

namespace {

constexpr uint32_t kTriangles = 1000000;

const bench::BenchFile* Input(benchmark::State& state) {
    std::string why;
    const bench::BenchFile* file = bench::TorusFile(kTriangles, bench::StlForm::Binary, &why);
    if (!file) state.SkipWithError(why.c_str());
    return file;
}

MDynPtr<IVSTLData> Import(const bench::BenchFile& file) {
    MDynPtr<IVSTLData> part = MDynPtr<IVSTLData>::Make();
    if (!part->ImportSTL(file.path)) return {};
    // The placement an archive gives its parts.
    MDynPtr<IVAxisOrient> axis = MDynPtr<IVAxisOrient>::Make();
    axis->SetCode("RAB");
    axis->SetScale(1e-4f, 1e-4f, 1e-4f);
    part->SetAxis(*axis);
    return part;
}

void SetCounters(benchmark::State& state, const bench::BenchFile& file) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.bytes));
    state.counters["triangles"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * file.triangles, benchmark::Counter::kIsRate);
}

void BM_ImportBinaryStl(benchmark::State& state) {
    const bench::BenchFile* file = Input(state);
    if (!file) return;
    for (auto _ : state) {
        MDynPtr<IVSTLData> part = Import(*file);
        if (!part || part->TriangleCount() != int32_t(file->triangles)) {
            state.SkipWithError("import failed");
            break;
        }
        state.PauseTiming();
        part.Reset();
        state.ResumeTiming();
    }
    if (!state.error_occurred()) SetCounters(state, *file);
}

void BM_RenderBothPreviews(benchmark::State& state) {
    const bench::BenchFile* file = Input(state);
    if (!file) return;
    MDynPtr<IVSTLData> part = Import(*file);
    if (!part) {
        state.SkipWithError("import failed");
        return;
    }
    for (auto _ : state) {
        IVImage small = RenderPreviewImage(*part, kPreviewSmallSize, kPreviewSmallSize, nullptr);
        IVImage large = RenderPreviewImage(*part, kPreviewLargeSize, kPreviewLargeSize, nullptr);
        benchmark::DoNotOptimize(small.pixels.data());
        benchmark::DoNotOptimize(large.pixels.data());
    }
    SetCounters(state, *file);
}

}  // namespace

BENCHMARK(BM_ImportBinaryStl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderBothPreviews)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
