#include "ui/CPreviewBar.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QVBoxLayout>
#include <string>

#include "render/IVImage.h"

namespace {

constexpr int kTextInset = 2;
constexpr int kFontPoints = 8;

// Wraps the renderer's pixels without copying: 0xFFRRGGBB words are RGB32 as they stand.
// Valid as long as `image` is unchanged.
QImage WrapImage(const IVImage& image) {
    return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                  qsizetype(image.width) * 4, QImage::Format_RGB32);
}

}  // namespace

CPreviewBar::CPreviewBar(QWidget* parentFrame, int width, int height, int childId,
                         int imageSelector, ImageLookup lookup)
    : QWidget(parentFrame),
      m_width(width),
      m_height(height),
      m_imageSelector(imageSelector),
      m_childId(childId),
      m_lookup(std::move(lookup)) {
    // The desktop's own UI family at the small size the panes were laid out for.
    m_font = font();
    m_font.setPointSize(kFontPoints);
    setFixedSize(width, height);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setVisible(imageSelector == kSmallImage);
}

QSize CPreviewBar::CalcFixedLayout(bool stretch, bool horizontal) const {
    if (!stretch) return QSize(m_width, m_height);
    return horizontal ? QSize(kStretched, m_height) : QSize(m_width, kStretched);
}

QSize CPreviewBar::sizeHint() const { return QSize(m_width, m_height); }

QSize CPreviewBar::minimumSizeHint() const { return sizeHint(); }

void CPreviewBar::SetName(const QString& name) {
    m_name = name;
    if (m_floatingFrame) m_floatingFrame->setWindowTitle(name);
}

void CPreviewBar::SetState(int32_t state) {
    m_state = state;
    repaint();
}

QString CPreviewBar::StateText(int32_t state) {
    switch (state) {
        case kRendering:
            return tr("Rendering preview image...");
        case kNotAvailable:
            return tr("Preview not available");
        case kNoFileSelected:
            return tr("No file selected");
        default:
            return {};
    }
}

const IVImage* CPreviewBar::FindImage() const {
    if (!m_lookup) return nullptr;
    const IVImage* image = m_lookup(m_name.toStdString(), m_imageSelector);
    // A part without a picture has an image of no pixels; a short pixel array is treated the
    // same rather than read past its end.
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->pixels.size() < size_t(image->width) * size_t(image->height))
        return nullptr;
    return image;
}

void CPreviewBar::Fetch() {
    if (m_name.isEmpty()) return;
    if (FindImage()) {
        SetState(kImage);
        return;
    }
    // The message stays up while the second look-up runs, which may take a while when the
    // image is being made for it.
    SetState(kRendering);
    SetState(FindImage() ? kImage : kNotAvailable);
}

void CPreviewBar::MakeFloating(QWidget* frame, QPoint at) {
    auto* window = new QWidget(frame, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(this);
    window->setWindowTitle(m_name);
    window->move(at);
    setVisible(true);  // shown and hidden with its window from now on
    m_floatingFrame = window;
}

void CPreviewBar::ShowFloating(QPoint bottomRight) {
    if (!m_floatingFrame) return;
    m_floatingFrame->show();
    if (!m_placed) {
        // Placed once shown: only then does the window know the size of its frame.
        QRect frame = m_floatingFrame->frameGeometry();
        m_floatingFrame->move(m_floatingFrame->pos() + bottomRight - frame.bottomRight());
        m_placed = true;
    }
}

void CPreviewBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect client = rect();
    QColor face = palette().color(QPalette::Active, QPalette::Button);
    if (m_state == kImage) {
        if (const IVImage* image = FindImage()) {
            QPoint at((client.width() - image->width) / 2, (client.height() - image->height) / 2);
            QRect shown(at, QSize(image->width, image->height));
            // True-colour pixels: no palette to select and realise first.
            p.drawImage(at, WrapImage(*image));
            // Only the free space around the picture is filled, so it is not painted twice.
            p.setClipRegion(QRegion(client).subtracted(QRegion(shown)));
            p.fillRect(client, face);
            return;
        }
        // The part lost its picture since it was fetched.
        m_state = kNotAvailable;
    }
    p.fillRect(client, face);
    QString text = StateText(m_state);
    if (text.isEmpty()) return;
    p.setFont(m_font);
    p.setPen(palette().color(QPalette::Active, QPalette::ButtonText));
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
    QRect measured = p.boundingRect(
        client.adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset), flags, text);
    QRect placed(
        QPoint((client.width() - measured.width()) / 2, (client.height() - measured.height()) / 2),
        measured.size());
    p.drawText(placed, flags, text);
}
