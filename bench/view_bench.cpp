// The interactive part view: how long one redraw of a big part takes while it is turned, in
// the two qualities the window uses (full when the pointer rests, coarse while it moves), on
// one thread and on bands of rows over every core. The input is the 1M-facet jittered torus
// of the benchmark page, and the CAD-like gear part of 1M facets (long thin triangles), each
// placed as an archive places its parts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchMeshes.h"
#include "app/ViewLighting.h"
#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVSTLData.h"
#include "render/IVPartView.h"

namespace {

constexpr int32_t kSide = 800;

MDynPtr<IVSTLData> Import(const std::string& path) {
    MDynPtr<IVSTLData> part = MDynPtr<IVSTLData>::Make();
    if (!part->ImportSTL(path)) return {};
    part->LoadMesh();
    MDynPtr<IVAxisOrient> axis = MDynPtr<IVAxisOrient>::Make();
    axis->SetCode("RAB");
    axis->SetScale(1e-4f, 1e-4f, 1e-4f);
    part->SetAxis(*axis);
    return part;
}

// Imported once per process: the import is not what is measured. The gear part is written
// beside the torus, in the folder the benchmark inputs share.
IVSTLData* Part(int which, std::string* why) {
    static MDynPtr<IVSTLData> parts[2];
    if (parts[which]) return parts[which].Get();
    const bench::BenchFile* torus = bench::TorusFile(1000000, bench::StlForm::Binary, why);
    if (!torus) return nullptr;
    std::string path = torus->path;
    if (which == 1) {
        path = (std::filesystem::path(torus->path).parent_path() / "part_1m.stl").string();
        if (Status s = bench::WriteNamedMesh("part_1m", path); !s.ok()) {
            *why = s.ToString();
            return nullptr;
        }
    }
    parts[which] = Import(path);
    if (!parts[which]) *why = "import failed";
    return parts[which].Get();
}

// The view of a benchmark's arguments: mesh (0 torus, 1 gear part), quality (0 full,
// 1 coarse), threads (0: every core). False (and the run skipped) without the part.
bool SetUp(benchmark::State& state, IVPartView& view, IVPartView::Quality* quality, int* threads,
           IVSTLData** part) {
    std::string why;
    *part = Part(int(state.range(0)), &why);
    if (!*part) {
        state.SkipWithError(why.c_str());
        return false;
    }
    *quality = state.range(1) == 0 ? IVPartView::Quality::Full : IVPartView::Quality::Coarse;
    *threads = state.range(2) == 0 ? int(std::max(1u, std::thread::hardware_concurrency()))
                                   : int(state.range(2));
    MDynPtr<IVSTLData> shown;
    shown.Share(*part);
    view.SetMesh(shown);
    view.SetThreads(*threads);
    state.counters["threads"] = *threads;
    return true;
}

void BM_TurnPartView(benchmark::State& state) {
    IVPartView view;
    IVPartView::Quality quality;
    int threads = 1;
    IVSTLData* part = nullptr;
    if (!SetUp(state, view, &quality, &threads, &part)) return;
    for (auto _ : state) {
        // Every redraw is of a new orientation, as while the part is being turned.
        view.Turn(1.0, 0.5);
        IVImage image = view.Render(kSide, kSide, quality);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.counters["triangles"] = benchmark::Counter(
        double(state.iterations()) * part->TriangleCount(), benchmark::Counter::kIsRate);
}

// The window's picture: the same redraws lit as the window lights them, the full ones drawn
// from 2 x 2 samples a pixel (the window's default), the coarse ones at half the side.
void BM_TurnLitPartView(benchmark::State& state) {
    IVPartView view;
    IVPartView::Quality quality;
    int threads = 1;
    IVSTLData* part = nullptr;
    if (!SetUp(state, view, &quality, &threads, &part)) return;
    const ViewLook look;
    for (auto _ : state) {
        view.Turn(1.0, 0.5);
        IVImage image = RenderLit(view, kSide, kSide, quality, look, threads);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}

}  // namespace

BENCHMARK(BM_TurnLitPartView)
    ->ArgNames({"mesh", "coarse", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_TurnPartView)
    ->ArgNames({"mesh", "coarse", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
