#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <optional>

#include "app/CTrivaultApp.h"
#include "ui/MainFramePlacement.h"

class CArchiveWatcher;
class CDocVnx;
class CPartView;
class CPreviewBar;
class CStatusProgress;
class CViewVnx;
class QAction;
class QLabel;
class QMimeData;
class QToolBar;
class QtStatusSink;
class Settings;

// The main window: menu, toolbar with the small preview beside it, the parts list, the floating
// large preview, the status bar with the two totals and the progress display, file drops and
// the remembered placement. The commands go to the application, the document and the view;
// the frame handles none itself.
class CMainFrame : public QMainWindow, public CAppFrame {
    Q_OBJECT

public:
    // The commands of the menu and the toolbar, by their numbers.
    enum Command : int {
        kNew = 57600,
        kOpen = 57601,
        kClose = 32779,
        kExit = 57665,
        kAddFiles = 32771,
        kRemove = 32772,
        kPreview = 32777,
        kConfiguration = 32775,
        kHelpContents = 57670,
        kExtractHelp = 32787,
        kWebPage = 32782,
        kAbout = 57664,
        kSaveView = 32790,
        kUndo = 57643,
        kRedo = 57644,
    };
    static constexpr char kPlacementSetting[] = "MainFramePos";

    // `status` is the document's status sink; the frame attaches its status bar to it.
    CMainFrame(CDocVnx& doc, CTrivaultApp& app, Settings* settings, QtStatusSink* status);
    ~CMainFrame() override;

    // CAppFrame
    void ShowFrame() override;
    void HideFrame() override;
    bool IsFrameVisible() const override { return isVisible(); }
    void UpdateFrameTitle() override;

    QAction* Action(Command command) const;
    CViewVnx& View() { return *m_view; }
    // Follows the archive on disk, so that changes of other programs show.
    CArchiveWatcher& Watcher() { return *m_watcher; }
    CPreviewBar& SmallPreview() { return *m_smallPreview; }
    // The 3-D view of the selected part that the preview command shows.
    CPartView& PartView() { return *m_partView; }
    CStatusProgress& Progress() { return *m_progress; }
    QLabel& TrianglesPane() { return *m_trianglesPane; }
    QLabel& MemoryPane() { return *m_memoryPane; }
    QToolBar& ToolBar() { return *m_toolBar; }

    // The show state start-up is to use the first time (from the stored placement).
    uint8_t InitialShowState() const { return m_initialShowState; }
    // Writes the placement record (show state and normal rectangle).
    void SavePlacement();
    // Enables the commands by the document's and the view's rules.
    void UpdateCommandStates();
    // What a drop of `data` does: its local files, in the order of the drop, go to the
    // application's file flow once control is back in the event loop. False when it holds none.
    bool DropFiles(const QMimeData& dropped);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBars();
    void CreatePreviews();
    void CreateStatusBar();
    void RestorePlacement();
    QAction* AddAction(Command command, const QString& text, void (CMainFrame::*slot)());
    void RebuildToolbarImages();

    void OnNew();
    void OnOpen();
    void OnClose();
    void OnExit();
    void OnAddFiles();
    void OnRemove();
    void OnUndo();
    void OnRedo();
    void OnPreview();
    void OnSaveView();
    // The name of the one selected part, empty unless exactly one is selected.
    QString SelectedPartName() const;
    void FollowSelection();
    void OnHelpContents();
    void OnExtractHelp();
    void OnWebPage();
    void OnAbout();

    CDocVnx& m_doc;
    CTrivaultApp& m_app;
    Settings* m_settings;
    QToolBar* m_toolBar = nullptr;
    QToolBar* m_previewBand = nullptr;
    CPreviewBar* m_smallPreview = nullptr;
    CPartView* m_partView = nullptr;
    bool m_partViewPlaced = false;
    CStatusProgress* m_progress = nullptr;
    CArchiveWatcher* m_watcher = nullptr;
    QLabel* m_trianglesPane = nullptr;
    QLabel* m_memoryPane = nullptr;
    CViewVnx* m_view = nullptr;
    std::map<int, QAction*> m_actions;
    uint8_t m_initialShowState = MainFramePlacement::kNormal;
    bool m_shownOnce = false;
};
