#include "ui/CStatusProgress.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

namespace {
constexpr int kLabelPadding = 10;
}

CStatusProgress::CStatusProgress(QStatusBar* bar)
    : QWidget(bar), m_bar(bar), m_label(new QLabel(this)), m_progress(new QProgressBar(this)) {
    QFont small = m_label->font();
    small.setPointSize(8);
    m_label->setFont(small);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    setAutoFillBackground(true);
    hide();
    ProgressSetSink(0, this);
}

CStatusProgress::~CStatusProgress() { ProgressSetSink(0, nullptr); }

QString CStatusProgress::Label() const {
    const QString caption = m_caption.trimmed(), detail = m_detail.trimmed();
    if (!caption.isEmpty() && !detail.isEmpty()) return caption + QStringLiteral(": ") + detail;
    return caption.isEmpty() ? detail : caption;
}

int CStatusProgress::Position() const { return m_progress->value(); }

void CStatusProgress::ShowWithCaption(const QString& caption) {
    m_caption = caption;
    if (caption.isEmpty()) {
        hide();
        return;
    }
    Relayout();
    show();
    raise();
    repaint();
}

void CStatusProgress::SetDetail(const QString& detail) {
    m_detail = detail;
    Relayout();
    if (isVisible()) repaint();
}

void CStatusProgress::Relayout() {
    const QString label = Label();
    m_label->setText(label);
    setGeometry(m_bar->rect());
    const int labelWidth =
        std::min(width(), QFontMetrics(m_label->font()).horizontalAdvance(label) + kLabelPadding);
    m_label->setGeometry(0, 0, labelWidth, height());
    m_progress->setGeometry(labelWidth, 1, std::max(0, width() - labelWidth), height() - 2);
}

void CStatusProgress::FlushPaints() {
    // Only the paints already asked for: input stays queued until the work is done, so the user
    // cannot start another operation in the middle of this one.
    m_progress->repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    ++m_repaints;
}

void CStatusProgress::ProgressBegun(int level) {
    if (level != 0) return;
    m_detail.clear();
    m_progress->setValue(0);
    if (!isVisible()) {
        const QString status = m_bar->currentMessage();
        ShowWithCaption(status.isEmpty() ? QStringLiteral("Working") : status);
        m_shownByPhase = true;
    } else {
        Relayout();
    }
}

// Percentages and captions of nested phases come with their own level: they are shown too.
void CStatusProgress::ProgressPercent(int, int percent) {
    if (percent == m_progress->value()) return;
    m_progress->setValue(std::clamp(percent, 0, 100));
    FlushPaints();
}

void CStatusProgress::ProgressEnded(int level) {
    if (level != 0) return;
    m_detail.clear();
    if (m_shownByPhase) {
        m_shownByPhase = false;
        ShowWithCaption(QString());
    }
}

void CStatusProgress::ProgressCaption(int, const char* caption) {
    SetDetail(QString::fromLocal8Bit(caption ? caption : ""));
}
