#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include "mesh/MStlProgress.h"
#include "platform/QtPrompter.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

// The progress display that covers the status bar during long work: a label on the left
// ("caption: detail"), a progress bar (0 to 100) and, while the work offers it, a Cancel
// button. It is the progress reporter's level-0 sink from construction to destruction. The work
// runs on this thread, so each new percentage repaints the window at once.
//
// A level-0 phase shows the display with the status line's text as its caption and hides it
// when the phase ends; the reporter's captions become the detail text. Work that offers a
// Cancel (CancelControl) shows the display for as long as it runs, and meanwhile, at each
// percentage and whenever the work asks, the button's clicks (and Esc) are taken in: all other
// input waits until the work is done, so no other operation can start in the middle of it.
class CStatusProgress : public QWidget, public MProgressSink, public CancelControl {
    Q_OBJECT

public:
    static constexpr int kChildId = 1000;

    explicit CStatusProgress(QStatusBar* bar);
    ~CStatusProgress() override;

    // Shows the display with `caption`; an empty caption hides it.
    void ShowWithCaption(const QString& caption);
    void SetDetail(const QString& detail);
    // "caption: detail", or whichever of the two is not empty (both trimmed).
    QString Label() const;
    int Position() const;
    QPushButton& CancelButton() { return *m_cancel; }

    void ProgressBegun(int level) override;
    void ProgressPercent(int level, int percent) override;
    void ProgressEnded(int level) override;
    void ProgressCaption(int level, const char* caption) override;

    // CancelControl
    void Offer(bool offer) override;
    bool Requested() override;

    // How many times the display repainted the window because of a new percentage.
    int RepaintCount() const { return m_repaints; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Relayout();
    void FlushPaints();
    // Delivers what is pending (paints, the Cancel button's clicks); other input is held.
    void TakeInCancel();
    void Hide();

    QStatusBar* m_bar;
    QLabel* m_label;
    QProgressBar* m_progress;
    QPushButton* m_cancel;
    QString m_caption;
    QString m_detail;
    QElapsedTimer m_sinceEvents;
    int m_repaints = 0;
    bool m_shownByPhase = false;
    bool m_shownByOffer = false;
    bool m_offered = false;
    bool m_requested = false;
};
