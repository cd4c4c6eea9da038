// Preview rendering against import: an archive renders both preview images of every part it
// adds right after reading its STL file, so the two figures are read side by side. The inputs
// are the 1M-facet jittered torus, written once per process into a temporary folder (page
// cache, so the read figure is the reader's and not the disk's), and the CAD-like gear part of
// 1M facets (part_1m), whose long thin fan triangles make the previews cost far more than the
// torus's. The previews are drawn on one thread and in bands on every core (the second
// argument: 0 is every core), as a big part's previews are drawn beside its walk.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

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

// The gear part, written once beside the torus's file (its folder goes with the process).
const bench::BenchFile* GearInput(benchmark::State& state) {
    static bench::BenchFile gear;
    static std::string why;
    if (gear.path.empty() && why.empty()) {
        if (const bench::BenchFile* torus = Input(state)) {
            const std::string path =
                (std::filesystem::path(torus->path).parent_path() / "part_1m.stl").string();
            if (const Status s = bench::WriteNamedMesh("part_1m", path); s.ok()) {
                std::error_code ec;
                gear = {path, std::filesystem::file_size(path, ec), kTriangles};
            } else {
                why = s.ToString();
            }
        } else {
            why = "no folder for the input";
        }
    }
    if (!why.empty()) state.SkipWithError(why.c_str());
    return why.empty() ? &gear : nullptr;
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

// Arguments: the mesh (0 the torus, 1 the gear part) and the threads (0: every core).
void BM_RenderBothPreviews(benchmark::State& state) {
    const bench::BenchFile* file = state.range(0) == 0 ? Input(state) : GearInput(state);
    if (!file) return;
    MDynPtr<IVSTLData> part = Import(*file);
    if (!part) {
        state.SkipWithError("import failed");
        return;
    }
    const int threads = state.range(1) > 0 ? int(state.range(1))
                                           : int(std::max(1u, std::thread::hardware_concurrency()));
    state.SetLabel((state.range(0) == 0 ? "torus, " : "gear part, ") + std::to_string(threads) +
                   (threads == 1 ? " thread" : " threads"));
    for (auto _ : state) {
        IVImage small =
            RenderPreviewImage(*part, kPreviewSmallSize, kPreviewSmallSize, nullptr, {}, threads);
        IVImage large =
            RenderPreviewImage(*part, kPreviewLargeSize, kPreviewLargeSize, nullptr, {}, threads);
        benchmark::DoNotOptimize(small.pixels.data());
        benchmark::DoNotOptimize(large.pixels.data());
    }
    SetCounters(state, *file);
}

}  // namespace

BENCHMARK(BM_ImportBinaryStl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderBothPreviews)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
