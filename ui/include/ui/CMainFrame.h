#pragma once

#include <QIcon>
#include <QMainWindow>
#include <map>
#include <memory>
#include <optional>

#include "app/CAppFrame.h"
#include "archive/CDocVnx.h"
#include "mesh/MMeshFormat.h"
#include "ui/MainFramePlacement.h"

class CArchiveWatcher;
class CDragFolder;
class CPartView;
class CPreviewBar;
class CStatusProgress;
class CTrivaultApp;
class CViewVnx;
class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QSplitter;
class QToolBar;
class QtStatusSink;
class Settings;

// The main window: menu, toolbar with the small preview beside it, the parts list with its
// filter, the 3-D part view, the status bar with the two totals and the progress display (with
// its Cancel), file drops and drags out of the list, the recent archives and the remembered
// placement. The commands go to the application, the document and the view.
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
        kExtract = 32787,  // the toolbar's extract button
        kWebPage = 32782,
        kAbout = 57664,
        kSaveView = 32790,
        kUndo = 57643,
        kRedo = 57644,
        kProperties = 32791,
        kFilter = 32792,
        kExtractHelp = 32793,
        kToggleChecks = 32794,
        kClearRecent = 32795,
        kShowChecks = 32796,
        kRename = 32797,
        kAboutQt = 32798,
    };

    // `status` is the document's status sink; the frame attaches its status bar and its Cancel
    // to it.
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
    // The 3-D view of the selected part in a window of its own, which the preview command
    // (View > Open in New Window) shows.
    CPartView& PartView() { return *m_partView; }
    // The 3-D view of the selected part beside the list, in the window.
    CPartView& PartPane() { return *m_partPane; }
    QSplitter& Splitter() { return *m_splitter; }
    CStatusProgress& Progress() { return *m_progress; }
    QLabel& TrianglesPane() { return *m_trianglesPane; }
    QLabel& MemoryPane() { return *m_memoryPane; }
    QToolBar& ToolBar() { return *m_toolBar; }
    QMenu& RecentMenu() { return *m_recentMenu; }

    // The show state start-up is to use the first time (from the stored placement).
    uint8_t InitialShowState() const { return m_initialShowState; }
    // Writes the placement record (show state and normal rectangle).
    void SavePlacement();
    // Enables the commands by the document's and the view's rules.
    void UpdateCommandStates();
    // What a drop of `data` does: its local files, in the order of the drop, go to the
    // application's file flow once control is back in the event loop. False when it holds none.
    bool DropFiles(const QMimeData& dropped);
    // Writes the parts the extract command takes into `folder` (the dialog's answer).
    void ExtractInto(const QString& folder);
    // The format Extract and dragging out write, as the extract dialog last chose it.
    MMeshOutForm ExtractForm() const;
    // The files a drag of the selected parts carries: the parts written into a folder of the
    // drag's own (the one of the drag before goes); null when there is nothing to drag or the
    // files could not be written.
    std::unique_ptr<QMimeData> DragData();
    // The properties of the part at `part` of the document's list (decoded for them).
    void ShowProperties(int part);
    // Fills the recent-archives menu from the settings.
    void FillRecentMenu();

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
    // Every command's icon from the desktop's icon theme, or the program's own where the
    // theme has none.
    void SetIcons();
    void OnAboutQt();

public:
    // The icon of that freedesktop name in the current theme, else the one bundled (drawn for
    // `palette`).
    static QIcon ThemeIcon(const char* name, const QPalette& palette);
    static QIcon BundledIcon(const char* name, const QPalette& palette);

private:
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
    void OnExtract();
    void OnProperties();
    void OnFilter();
    void OnToggleChecks();
    void OnShowChecks(bool shown);
    void OnRename();
    // The 3-D views take the preferences' defaults.
    void ApplyPreferences();
    // The window of its own moved and sized onto the screen the main window is on.
    void PlacePartView();
    void OnClearRecent();
    void StartDrag();
    void FollowSelection();
    void OnHelpContents();
    void OnExtractHelp();
    void OnWebPage();
    void OnAbout();
    // "the 3 checked parts", "the selected part gear": what the extract command takes.
    QString PartsInWords(const std::vector<size_t>& parts) const;

    CDocVnx& m_doc;
    CTrivaultApp& m_app;
    Settings* m_settings;
    QtStatusSink* m_status;
    QToolBar* m_toolBar = nullptr;
    QToolBar* m_previewBand = nullptr;
    CPreviewBar* m_smallPreview = nullptr;
    CPartView* m_partView = nullptr;
    CPartView* m_partPane = nullptr;
    QSplitter* m_splitter = nullptr;
    bool m_partViewPlaced = false;
    CStatusProgress* m_progress = nullptr;
    CArchiveWatcher* m_watcher = nullptr;
    QLabel* m_trianglesPane = nullptr;
    QLabel* m_memoryPane = nullptr;
    CViewVnx* m_view = nullptr;
    QMenu* m_recentMenu = nullptr;
    std::map<int, QAction*> m_actions;
    std::unique_ptr<CDragFolder> m_dragFolder;  // the files of the last drag out of the list
    uint8_t m_initialShowState = MainFramePlacement::kNormal;
    bool m_shownOnce = false;
    // Last, so that the window stops hearing from the document before anything else of it goes.
    CDocVnx::ListenerToken m_titleUpdates;
};
