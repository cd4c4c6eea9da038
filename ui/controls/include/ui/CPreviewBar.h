#pragma once

#include <QFont>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string_view>

struct IVImage;

// A pane that shows a part's stored preview image, or a short message when there is none.
// The main window makes two: a small one (67 x 67, the part's small image) beside the toolbar,
// following the list selection, and a large one (400 x 400, the part's large image) in a
// floating window of its own that the preview command fills and shows. The pane renders
// nothing itself: it asks `lookup` for the image of the part it names.
class CPreviewBar : public QWidget {
    Q_OBJECT

public:
    // The pane's states; 0 to 2 show their message (StateText), 4 the image.
    static constexpr int32_t kRendering = 0;       // "Rendering preview image..."
    static constexpr int32_t kNotAvailable = 1;    // "Preview not available"
    static constexpr int32_t kNoFileSelected = 2;  // "No file selected"
    static constexpr int32_t kImage = 4;

    // Image selectors: which of a part's two images the pane shows.
    static constexpr int kLargeImage = 0;
    static constexpr int kSmallImage = 1;

    static constexpr int kStretched = 32767;

    // The image of the part named `name`: the small one when `small` is non-zero, else the
    // large one. Null, or an image without pixels, when the part has none. The pane uses the
    // pointer only within the call that asked for it and never keeps it.
    using ImageLookup = std::function<const IVImage*(std::string_view name, int small)>;

    // A pane of the fixed size width x height, created visible for the small image and hidden
    // for the large one. `childId` names the pane to its frame (ChildId).
    CPreviewBar(QWidget* parentFrame, int width, int height, int childId, int imageSelector,
                ImageLookup lookup);

    // width x height; a stretched layout reports kStretched in the stretched dimension.
    QSize CalcFixedLayout(bool stretch, bool horizontal) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    int ChildId() const { return m_childId; }
    int ImageSelector() const { return m_imageSelector; }

    // Stores the part name; with a floating window, its caption becomes the name.
    void SetName(const QString& name);
    const QString& Name() const { return m_name; }

    // Stores the state and repaints at once.
    void SetState(int32_t state);
    int32_t State() const { return m_state; }
    // The message of a state, empty for the image state and unknown states.
    static QString StateText(int32_t state);

    // Looks up the current part's image: state 4 when there is one. When there is none, the
    // pane shows "Rendering preview image..." while it asks once more, then state 4 or
    // "Preview not available". Does nothing while the name is empty.
    void Fetch();

    // Moves the pane into a new floating window (not dockable, owned by `frame`) at `at` on
    // the screen. The window is hidden until ShowFloating.
    void MakeFloating(QWidget* frame, QPoint at);
    // The floating window, or null while the pane has none.
    QWidget* FloatingFrame() const { return m_floatingFrame; }
    // Shows the floating window; the first time it is moved so that its bottom-right corner
    // lies on `bottomRight` (screen coordinates), as the preview command asks.
    void ShowFloating(QPoint bottomRight);
    bool IsPlaced() const { return m_placed; }
    void SetPlaced(bool placed) { m_placed = placed; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The looked-up image when it has pixels, else null.
    const IVImage* FindImage() const;

    int32_t m_state = kNoFileSelected;
    int m_width;
    int m_height;
    int m_imageSelector;
    int m_childId;
    QFont m_font;
    QString m_name;
    bool m_placed = false;
    ImageLookup m_lookup;
    QPointer<QWidget> m_floatingFrame;
};
