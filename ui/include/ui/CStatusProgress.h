#pragma once

#include <QString>
#include <QWidget>

#include "mesh/MStlProgress.h"

class QLabel;
class QProgressBar;
class QStatusBar;

// The progress display that covers the status bar during long work: a label on the left
// ("caption: detail") and a progress bar (0 to 100) in the rest. It is the progress reporter's
// level-0 sink from construction to destruction. The work runs on this thread, so each new
// percentage repaints the window at once (pending paints only: no input is handled meanwhile).
//
// A level-0 phase shows the display with the status line's text as its caption and hides it
// when the phase ends; the reporter's captions become the detail text.
class CStatusProgress : public QWidget, public MProgressSink {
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

    void ProgressBegun(int level) override;
    void ProgressPercent(int level, int percent) override;
    void ProgressEnded(int level) override;
    void ProgressCaption(int level, const char* caption) override;

    // How many times the display repainted the window because of a new percentage.
    int RepaintCount() const { return m_repaints; }

private:
    void Relayout();
    void FlushPaints();

    QStatusBar* m_bar;
    QLabel* m_label;
    QProgressBar* m_progress;
    QString m_caption;
    QString m_detail;
    int m_repaints = 0;
    bool m_shownByPhase = false;
};
