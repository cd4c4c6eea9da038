#include "ui/CStatusProgress.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace {
constexpr int kLabelPadding = 10;
// How often the Cancel button is looked at while the work reports: often enough to answer a
// click at once, seldom enough to cost the work nothing.
constexpr int kCancelPollMs = 40;

bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

}  // namespace

CStatusProgress::CStatusProgress(QStatusBar* bar)
    : QWidget(bar),
      m_bar(bar),
      m_label(new QLabel(this)),
      m_progress(new QProgressBar(this)),
      m_cancel(new QPushButton(tr("Cancel"), this)) {
    QFont small = m_label->font();
    small.setPointSize(8);
    m_label->setFont(small);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_cancel->setVisible(false);
    m_cancel->setFocusPolicy(Qt::NoFocus);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_offered) return;
        m_requested = true;
        m_cancel->setEnabled(false);
        SetDetail(tr("Cancelling..."));
    });
    // The caption follows the status line: a batch says which file it is on.
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        if ((m_shownByPhase || m_shownByOffer) && !message.isEmpty()) {
            m_caption = message;
            Relayout();
        }
    });
    setAutoFillBackground(true);
    hide();
    ProgressSetSink(0, this);
}

CStatusProgress::~CStatusProgress() {
    ProgressSetSink(0, nullptr);
    if (m_offered) qApp->removeEventFilter(this);
}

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
    const int buttonWidth = m_cancel->isVisibleTo(this) ? m_cancel->sizeHint().width() : 0;
    const int room = std::max(0, width() - buttonWidth);
    const int labelWidth =
        std::min(room, QFontMetrics(m_label->font()).horizontalAdvance(label) + kLabelPadding);
    m_label->setGeometry(0, 0, labelWidth, height());
    m_progress->setGeometry(labelWidth, 1, std::max(0, room - labelWidth), height() - 2);
    if (buttonWidth > 0) m_cancel->setGeometry(room, 0, buttonWidth, height());
}

void CStatusProgress::FlushPaints() {
    // Only the paints already asked for: input stays queued until the work is done, so the user
    // cannot start another operation in the middle of this one.
    m_progress->repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    ++m_repaints;
    if (m_offered && m_sinceEvents.elapsed() >= kCancelPollMs) TakeInCancel();
}

void CStatusProgress::TakeInCancel() {
    m_sinceEvents.restart();
    // The filter holds every input but the button's; socket notifiers (the automation bus)
    // wait as well, so no call starts work of its own meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
}

bool CStatusProgress::eventFilter(QObject* watched, QEvent* event) {
    // Only what the user does is held (a close or click the program makes itself goes on);
    // input reaches a window first and its widget after: the widget decides.
    if (!m_offered || !event->spontaneous() || !watched->isWidgetType() || !IsInput(event->type()))
        return QWidget::eventFilter(watched, event);
    if (watched == m_cancel) return false;
    // A question the work itself asks (a message box) is answered as ever.
    auto* widget = static_cast<QWidget*>(watched);
    if (QWidget* modal = QApplication::activeModalWidget(); modal && widget->window() == modal)
        return false;
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_cancel->click();
        return true;
    }
    event->ignore();
    return true;
}

void CStatusProgress::Offer(bool offer) {
    if (offer == m_offered) return;
    m_offered = offer;
    if (offer) {
        m_requested = false;
        m_cancel->setEnabled(true);
        m_cancel->setVisible(true);
        m_sinceEvents.start();
        qApp->installEventFilter(this);
        if (!isVisible()) {
            const QString status = m_bar->currentMessage();
            ShowWithCaption(status.isEmpty() ? tr("Working") : status);
            m_shownByOffer = true;
        } else {
            Relayout();
        }
        return;
    }
    qApp->removeEventFilter(this);
    m_cancel->setVisible(false);
    if (m_shownByOffer && !m_shownByPhase) Hide();
    m_shownByOffer = false;
    Relayout();
}

bool CStatusProgress::Requested() {
    if (m_offered && !m_requested) TakeInCancel();
    return m_requested;
}

void CStatusProgress::Hide() {
    m_detail.clear();
    ShowWithCaption(QString());
}

void CStatusProgress::ProgressBegun(int level) {
    if (level != 0) return;
    if (!m_requested) m_detail.clear();
    m_progress->setValue(0);
    if (!isVisible()) {
        const QString status = m_bar->currentMessage();
        ShowWithCaption(status.isEmpty() ? tr("Working") : status);
        m_shownByPhase = true;
    } else {
        Relayout();
    }
}

// Percentages and captions of nested phases come with their own level: they are shown too.
void CStatusProgress::ProgressPercent(int, int percent) {
    if (percent == m_progress->value()) {
        if (m_offered && m_sinceEvents.elapsed() >= kCancelPollMs) TakeInCancel();
        return;
    }
    m_progress->setValue(std::clamp(percent, 0, 100));
    FlushPaints();
}

void CStatusProgress::ProgressEnded(int level) {
    if (level != 0) return;
    if (!m_requested) m_detail.clear();
    if (m_shownByPhase) {
        m_shownByPhase = false;
        if (!m_shownByOffer) Hide();
    }
}

void CStatusProgress::ProgressCaption(int, const char* caption) {
    if (m_requested) return;  // "Cancelling..." stays until the work stops
    SetDetail(QString::fromLocal8Bit(caption ? caption : ""));
}
