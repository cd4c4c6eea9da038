/*
 * Renders a mesh from one fixed, tilted view into an image of the requested size. It prepares
 * display parameters, an offscreen engine and a scene holding just this mesh, runs the shaded
 * pass, and copies the engine's bitmap into a separate holder whose image is returned. The call
 * also has effects beyond its result: it changes the engine class's current background and, when a
 * palette is given, that palette's background entry.
 */
#include "render/RenderPreviewImage.h"

#include "docmodel/IVParEngine.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "render/IVDrawContext.h"
#include "render/IVEngine.h"

namespace {

// The preview's view: tilted 20° about x and −20° about y from the front.
constexpr int kPreviewView = 7;

}  // namespace

// If the mesh's parameters are not of the expected type, they are returned just as the mesh
// created them.
MDynPtr<MDynBase> PreviewDisplayParameters(IVSTLData& mesh) {
    MDynPtr<MDynBase> handle = mesh.CreateParameters();
    if (IVParSTLData* p = MDynCast<IVParSTLData>(handle.Get())) {
        p->edgeColor = kColorBlack;
        // 192 × 0.1f truncated per channel: 19.
        const float dim = 0.1f;
        p->frontLowColor = {static_cast<uint8_t>(kColorLightGrey.red * dim),
                            static_cast<uint8_t>(kColorLightGrey.green * dim),
                            static_cast<uint8_t>(kColorLightGrey.blue * dim), kColorLightGrey.kind};
        p->frontHighColor = kColorLightGrey;
        p->backLowColor = kColorDarkRed;
        p->backHighColor = kColorMediumRed;
        p->triangleFlags = 1;
        p->displayFlags = IVParSTLData::kDrawShaded;
    }
    return handle;
}

IVImage RenderPreviewImage(IVSTLData& mesh, int32_t width, int32_t height,
                           const std::shared_ptr<IVPalette>& palette, const IVPreviewScreen& screen,
                           int threads) {
    const IVColor background = screen.faceColor;
    IVEngine::SetCurrentBackground(background);
    // The palette is shared with the caller, who sees this entry change too.
    if (palette) palette->SetEntry(palette->BackgroundIndex(), background);

    MDynPtr<MDynBase> parameters = PreviewDisplayParameters(mesh);

    MDynPtr<IVParEngine> engineParameters = MDynPtr<IVParEngine>::Make();
    engineParameters->flags = IVEngine::kFlagOffscreen;
    engineParameters->mode =
        screen.paletteSupport ? IVEngine::kModePalette : IVEngine::kModeTrueColor;
    engineParameters->passes = 0x0f;

    IVEngine engine;
    engine.SetThreads(threads);
    engine.SetPalette(palette);
    engine.SetBackground(background);
    (void)engine.SetParameters(*engineParameters);
    const bool sized = engine.SetSize(width, height);
    // The viewport takes the last column and row, not the size: 200 x 100 gives 199 and 99.
    engine.SetViewport(0, 0, width - 1, height - 1, 1.0f);
    std::unique_ptr<IVBitmapHolder> target = IVBitmapHolder::Create(width, height);
    engine.SetTarget(target ? &target->Context() : nullptr);

    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    MDynPtr<IVObject> object;
    object.Share(&mesh);
    (void)scene->AddObject(object, parameters, 0);
    scene->SetStandardView(kPreviewView);
    // Fitting comes after the object and the view are set, since the fit depends on both.
    FitView(*scene);
    engine.SetScene(scene.Get());

    engine.SetRedraw(IVEngine::kPassShaded);
    (void)engine.Render();

    std::unique_ptr<IVBitmapHolder> holder = IVBitmapHolder::Create(width, height);
    // Without a holder there is nothing to copy into, and the caller receives a
    // default-constructed image.
    if (!holder) return {};
    if (!sized) {
        // Left open by the design: a renderer without buffers gives a plain face-coloured image.
        holder->Context().FillRect({0, 0, width, height}, IVColorToColorRef(background));
    } else {
        IVDib& dib = engine.Dib();
        (void)dib.BeginDrawing(&holder->Context());
        (void)dib.CopyAll(holder->Context());
        dib.EndDrawing(&holder->Context());
    }
    // The engine is declared before the target and the scene, so it is destroyed after them.
    // Detaching both here keeps it from holding pointers to objects that are already gone.
    engine.SetScene(nullptr);
    engine.SetTarget(nullptr);
    return holder->Image();
}
