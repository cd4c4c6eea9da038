/*
 * Builds the main window: menus, toolbars, status bar, and a splitter with the part list beside a
 * picture of the selected part. Its commands are QActions kept in m_actions by command number and
 * shared by menus, toolbars and the list's context menu, so UpdateCommandStates switches a command
 * everywhere at once. The slots hand the work to the document, the application object or the view.
 * Changes in the list reach FollowSelection, which passes the selected part to the 3-D views. The
 * settings may be null; the window's placement and splitter share are then neither read nor
 * stored.
 */
#include "ui/CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "CDragFolder.h"
#include "app/AppTexts.h"
#include "app/CRecentFiles.h"
#include "app/CTrivaultApp.h"
#include "archive/CDocVnx.h"
#include "archive/PartFigures.h"
#include "platform/QtPrompter.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "ui/CAboutDlg.h"
#include "ui/CArchiveWatcher.h"
#include "ui/CConfigDlg.h"
#include "ui/CExtractDlg.h"
#include "ui/CPartView.h"
#include "ui/CPreviewBar.h"
#include "ui/CPropertiesDlg.h"
#include "ui/CStatusProgress.h"
#include "ui/CViewVnx.h"
#include "ui/FCChkListCtrl.h"
#include "ui/ToolbarImages.h"

namespace {

constexpr int kSmallPreviewId = 0xe805;
// The 3-D window's first size, before the user gives it one (where the screen has room).
constexpr QSize kPartViewSize(560, 600);
// The list's and the 3-D pane's first shares of the window's width.
constexpr int kListShare = 55;  // percent
// Stretch factor of the pane. The first widths do not use it: the constructor gives the pane
// whatever the list's share leaves.
constexpr int kPaneShare = 45;
// Wide enough for the toolbar with the small preview, and the five columns.
constexpr QSize kDefaultSize(840, 560);

// The toolbar, in order (command 0: a separator), each button with its icon's name in the
// desktop's icon theme (freedesktop names).
struct ToolbarButton {
    CMainFrame::Command command;
    // Null for a separator; SetIcons tests the command before it touches the name.
    const char* icon;
};
const ToolbarButton kToolbar[] = {
    {CMainFrame::kNew, "document-new"},
    {CMainFrame::kOpen, "document-open"},
    {CMainFrame::Command(0), nullptr},
    {CMainFrame::kAddFiles, "list-add"},
    {CMainFrame::kRemove, "list-remove"},
    {CMainFrame::Command(0), nullptr},
    {CMainFrame::kExtract, "archive-extract"},
    {CMainFrame::Command(0), nullptr},
    {CMainFrame::kPreview, "window-new"},
    {CMainFrame::Command(0), nullptr},
    {CMainFrame::kHelpContents, "help-contents"},
    {CMainFrame::kWebPage, "internet-web-browser"},
};
// The icons of the commands only the menus show.
const ToolbarButton kMenuIcons[] = {
    {CMainFrame::kExit, "application-exit"}, {CMainFrame::kUndo, "edit-undo"},
    {CMainFrame::kRedo, "edit-redo"},        {CMainFrame::kConfiguration, "preferences-system"},
    {CMainFrame::kRename, "edit-rename"},    {CMainFrame::kProperties, "document-properties"},
    {CMainFrame::kFilter, "edit-find"},      {CMainFrame::kSaveView, "document-save-as"},
};

}  // namespace

// The order of the steps matters. Menus and toolbars fetch their actions from the map
// CreateActions fills, the status sink needs the progress widget from CreateStatusBar, and
// CreatePreviews connects to the list inside m_view, so the view must exist by then. SetPanes
// follows once the small preview and both status labels are made.
CMainFrame::CMainFrame(CDocVnx& doc, CTrivaultApp& app, Settings* settings, QtStatusSink* status)
    : m_doc(doc), m_app(app), m_settings(settings), m_status(status) {
    setWindowIcon(QIcon(DrawToolbarImage(ToolbarImage::kProgram, 64)));
    CreateActions();
    CreateMenus();
    CreateToolBars();
    CreateStatusBar();
    if (status) {
        status->Attach(statusBar());
        status->AttachCancel(m_progress);
    }
    // The list and the part it shows side by side: the 3-D pane is the part's picture.
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("main-splitter"));
    m_splitter->setChildrenCollapsible(false);
    m_view = new CViewVnx(doc, settings, m_splitter);
    m_partPane = new CPartView(doc, m_splitter, CPartView::Placement::kPane);
    m_splitter->addWidget(m_view);
    m_splitter->addWidget(m_partPane);
    m_splitter->setStretchFactor(0, kListShare);
    m_splitter->setStretchFactor(1, kPaneShare);
    setCentralWidget(m_splitter);
    CreatePreviews();
    m_view->SetPanes({m_smallPreview, nullptr, m_trianglesPane, m_memoryPane});
    connect(m_view, &CViewVnx::commandStatesChanged, this, &CMainFrame::UpdateCommandStates);
    connect(m_view, &CViewVnx::propertiesRequested, this, &CMainFrame::ShowProperties);
    connect(m_view, &CViewVnx::dragRequested, this, &CMainFrame::StartDrag);
    // The list's own menu: what acts on its rows.
    FCChkListCtrl& list = m_view->List();
    // With this policy Qt builds the context menu from the list's own actions. They are the same
    // objects as in the menu bar, so their texts, icons and enabled states need no second upkeep.
    list.setContextMenuPolicy(Qt::ActionsContextMenu);
    for (Command c : {kPreview, kProperties, kRename, kExtract, kRemove, kToggleChecks})
        list.addAction(Action(c));
    setAcceptDrops(true);
    // Until a stored placement says otherwise: two thirds of the screen, in its middle.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        QRect first(QPoint(), FirstSize(work, kDefaultSize));
        first.moveCenter(work.center());
        setGeometry(first);
    } else {
        resize(kDefaultSize);
    }
    if (settings) {
        const bool checks = settings->GetNumber(settings_key::kShowCheckBoxes, 1) != 0;
        // The action was created checked. A stored 0 therefore fires toggled and runs
        // OnShowChecks, while a stored 1 changes nothing and fires nothing; the direct call on the
        // next line covers both cases.
        Action(kShowChecks)->setChecked(checks);
        m_view->SetChecksShown(checks);
    }
    // Saves the placement while the window still exists to be measured. The function holds this
    // window's pointer, so the destructor has to take it back.
    m_doc.onClose = [this] { SavePlacement(); };
    m_watcher = new CArchiveWatcher(m_doc, this);
    m_titleUpdates = m_doc.AddUpdateListener([this](int) { UpdateFrameTitle(); });
    // Replaces the default geometry set above if a usable record is stored. It has to come before
    // the splitter sizes, which are worked out from the window's width.
    RestorePlacement();
    ApplyPreferences();
    // The list's share of the width as it was left (a share: the window may be another size).
    const int share =
        std::clamp(m_settings ? m_settings->GetNumber(settings_key::kMainSplitter, kListShare * 10)
                              : kListShare * 10,
                   100, 900);
    // The share is in thousandths and clamped to 100 to 900, so a stored extreme cannot leave
    // either side almost without width. For a window 840 wide and the default of 550, the list
    // gets 840 * 550 / 1000 = 462 and the pane 840 * 450 / 1000 = 378.
    m_splitter->setSizes({width() * share / 1000, width() * (1000 - share) / 1000});
    UpdateFrameTitle();
    UpdateCommandStates();
}

CMainFrame::~CMainFrame() {
    // The document is held by reference and does not end with the window, so it must not keep a
    // function that points back here.
    m_doc.onClose = nullptr;
    // The progress widget belongs to the status bar and goes with it; the sink must let go of it
    // first.
    if (m_status) m_status->AttachCancel(nullptr);
}

// Makes an action owned by the window, files it under its command and returns it so the caller can
// chain the shortcut. A second call with the same command would take over the map entry.
QAction* CMainFrame::AddAction(Command command, const QString& text, void (CMainFrame::*slot)()) {
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, slot);
    m_actions[command] = action;
    return action;
}

// Gives null for a command that was not registered. Most callers use the result without a test, so
// a new command must be added in CreateActions before a menu, a toolbar or UpdateCommandStates
// names it.
QAction* CMainFrame::Action(Command command) const {
    auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::CreateActions() {
    // A standard key stands for the platform's whole set of bindings, which may be several; hence
    // setShortcuts rather than setShortcut.
    AddAction(kNew, tr("&New..."), &CMainFrame::OnNew)->setShortcuts(QKeySequence::New);
    AddAction(kOpen, tr("&Open..."), &CMainFrame::OnOpen)->setShortcuts(QKeySequence::Open);
    AddAction(kClose, tr("&Close"), &CMainFrame::OnClose)->setShortcuts(QKeySequence::Close);
    // Ctrl+Q whatever the desktop's key scheme says (some have none for quitting).
    AddAction(kExit, tr("&Quit"), &CMainFrame::OnExit)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // The keys by the names the desktop's own menus give them (Qt would say "Ins" and "Del");
    // a menu shows what follows the tab instead of the shortcut's text.
    AddAction(kAddFiles, tr("&Add Files...\tInsert"), &CMainFrame::OnAddFiles)
        ->setShortcut(QKeySequence(Qt::Key_Insert));
    AddAction(kRemove, tr("&Remove\tDelete"), &CMainFrame::OnRemove)
        ->setShortcuts(QKeySequence::Delete);
    AddAction(kUndo, tr("&Undo"), &CMainFrame::OnUndo)->setShortcuts(QKeySequence::Undo);
    AddAction(kRedo, tr("&Redo"), &CMainFrame::OnRedo)->setShortcuts(QKeySequence::Redo);
    AddAction(kPreview, tr("Open in &New Window"), &CMainFrame::OnPreview);
    AddAction(kExtract, tr("E&xtract..."), &CMainFrame::OnExtract)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    // Return on the main keyboard and Enter on the keypad are different keys to Qt, so both are
    // listed. The text after the tab names the pair once.
    AddAction(kProperties, tr("P&roperties\tAlt+Enter"), &CMainFrame::OnProperties)
        ->setShortcuts({QKeySequence(QStringLiteral("Alt+Return")),
                        QKeySequence(QStringLiteral("Alt+Enter"))});
    AddAction(kFilter, tr("&Filter..."), &CMainFrame::OnFilter)->setShortcuts(QKeySequence::Find);
    AddAction(kRename, tr("Re&name"), &CMainFrame::OnRename)->setShortcut(QKeySequence(Qt::Key_F2));
    AddAction(kToggleChecks, tr("Chec&k or Clear"), &CMainFrame::OnToggleChecks);
    AddAction(kHelpContents, tr("&Contents"), &CMainFrame::OnHelpContents)
        ->setShortcuts(QKeySequence::HelpContents);
    AddAction(kExtractHelp, tr("&Extracting Parts"), &CMainFrame::OnExtractHelp);
    AddAction(kWebPage, tr("Trivault on the &Web"), &CMainFrame::OnWebPage);
    AddAction(kAbout, tr("&About Trivault"), &CMainFrame::OnAbout);
    AddAction(kAboutQt, tr("About &Qt"), &CMainFrame::OnAboutQt);
    AddAction(kSaveView, tr("Save &View As..."), &CMainFrame::OnSaveView);
    AddAction(kClearRecent, tr("&Clear the List"), &CMainFrame::OnClearRecent);
    QAction* checks = new QAction(tr("Check &Boxes"), this);
    checks->setCheckable(true);
    // Set before the signal is connected, so that building the action does not run OnShowChecks
    // and write to the settings.
    checks->setChecked(true);
    // Connected to toggled, not triggered, so that a setChecked from code takes the same path as a
    // click.
    connect(checks, &QAction::toggled, this, &CMainFrame::OnShowChecks);
    m_actions[kShowChecks] = checks;
    // The standard keys of these are the program's (not the list's or a field's own).
    for (Command c : {kRemove, kProperties, kRename})
        m_actions[c]->setShortcutContext(Qt::WindowShortcut);
    // Space toggles the boxes in the list; in the menu it says so.
    m_actions[kToggleChecks]->setShortcut(QKeySequence(Qt::Key_Space));
    // Works only while a widget that has the action holds the focus, which is why the constructor
    // adds it to the list. A window-wide Space would be taken away from typing in the filter
    // field.
    m_actions[kToggleChecks]->setShortcutContext(Qt::WidgetShortcut);
    QAction* configuration = new QAction(tr("Prefere&nces..."), this);
    configuration->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(configuration, &QAction::triggered, this, [this] {
        CConfigDlg dialog(m_app.Automation(), m_app.GetPrompter(), m_settings, this);
        // A cancelled dialog leaves the 3-D views as they are; after an accepted one the settings
        // are read again and passed on to them.
        if (dialog.exec() == QDialog::Accepted) ApplyPreferences();
    });
    m_actions[kConfiguration] = configuration;
    // Done last, when the map is complete, so that the actions made by hand above carry their
    // command number too.
    for (auto& [command, action] : m_actions) action->setData(command);
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(Action(kNew));
    file->addAction(Action(kOpen));
    m_recentMenu = file->addMenu(tr("Open &Recent"));
    // Filled again at each opening, since archives may have been opened since the last time.
    connect(m_recentMenu, &QMenu::aboutToShow, this, &CMainFrame::FillRecentMenu);
    file->addAction(Action(kClose));
    file->addSeparator();
    file->addAction(Action(kAddFiles));
    file->addAction(Action(kExtract));
    file->addAction(Action(kSaveView));
    file->addSeparator();
    file->addAction(Action(kExit));
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->addAction(Action(kUndo));
    edit->addAction(Action(kRedo));
    edit->addSeparator();
    edit->addAction(Action(kRemove));
    edit->addAction(Action(kRename));
    edit->addAction(Action(kToggleChecks));
    edit->addSeparator();
    edit->addAction(Action(kFilter));
    edit->addAction(Action(kProperties));
    edit->addSeparator();
    edit->addAction(Action(kConfiguration));
    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(Action(kPreview));
    view->addSeparator();
    view->addAction(Action(kShowChecks));
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(Action(kHelpContents));
    help->addAction(Action(kExtractHelp));
    // The same test as in CreateToolBars, so the menu and the toolbar agree on whether there is a
    // web command.
    if (!trivault::HelpPageText(trivault::kHelpWebPage).empty()) help->addAction(Action(kWebPage));
    help->addSeparator();
    help->addAction(Action(kAbout));
    help->addAction(Action(kAboutQt));
    // The states are worked out afresh just before a menu is seen, which catches changes that did
    // not call UpdateCommandStates themselves.
    for (QMenu* menu : {file, edit, view, help})
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    // A first filling, so the submenu has entries and the Clear command its right state before it
    // is ever opened.
    FillRecentMenu();
}

// Rebuilds the submenu from the stored list. Clearing a menu deletes the actions the menu itself
// owns, here the entries made below; the Clear command belongs to the window, survives and is
// added again at the end.
void CMainFrame::FillRecentMenu() {
    m_recentMenu->clear();
    const std::vector<std::string> paths = CRecentFiles(m_settings).List();
    for (size_t i = 0; i < paths.size(); ++i) {
        const QString path = QString::fromStdString(paths[i]);
        // "&1 parts.vnx", the folder in the tip: the names are what a person looks for.
        QAction* open = m_recentMenu->addAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        open->setToolTip(QDir::toNativeSeparators(path));
        // The main window shows this in its status bar while the pointer is on the entry.
        open->setStatusTip(open->toolTip());
        open->setData(path);
        // The path is copied into the function, because the local list is gone by the time the
        // entry is picked. The entry's number plays no part in what gets opened.
        connect(open, &QAction::triggered, this, [this, path] {
            m_app.OpenOrCreateArchive(path.toStdString(), CTrivaultApp::OpenMode::kOpenExisting);
        });
    }
    if (!paths.empty()) m_recentMenu->addSeparator();
    m_recentMenu->addAction(Action(kClearRecent));
    Action(kClearRecent)->setEnabled(!paths.empty());
    // The submenu can be opened even without recent files; it then holds just the disabled Clear
    // command.
    m_recentMenu->setEnabled(true);
}

void CMainFrame::CreateToolBars() {
    m_toolBar = new QToolBar(tr("Toolbar"), this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    // The style's icon size, and text beside or under the icons as the desktop's setting says.
    m_toolBar->setToolButtonStyle(Qt::ToolButtonFollowStyle);
    // The web button only for a build that names a home page.
    const bool web = !trivault::HelpPageText(trivault::kHelpWebPage).empty();
    for (const ToolbarButton& b : kToolbar) {
        if (b.command == 0)
            m_toolBar->addSeparator();
        else if (b.command != kWebPage || web)
            m_toolBar->addAction(Action(b.command));
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    // The icons are set on the shared actions, so this one call serves the menus as well, and it
    // needs the actions to exist.
    SetIcons();
}

// Gives the program's own drawing of an icon, recoloured if the palette's button text is light.
// The caller passes the palette, so the result holds for that palette only and has to be made
// again after a change.
QIcon CMainFrame::BundledIcon(const char* name, const QPalette& palette) {
    const QIcon drawn(QStringLiteral(":/trivault/icons/%1.svg").arg(QLatin1String(name)));
    // Drawn in dark grey for a light window; on a dark one the grey lines take the text colour
    // (the coloured marks stay), as a theme's symbolic icons do.
    const QColor ink = palette.color(QPalette::Active, QPalette::ButtonText);
    // Lightness runs from 0 to 255. Text in the darker half means a light window, and the drawing
    // is used as it is, still scalable.
    if (ink.lightness() < 128) return drawn;
    QIcon tinted;
    // Recolouring works on pixels, so the tinted icon is no longer a scalable drawing. It is made
    // at each of these sizes, and Qt picks the one that suits the place.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        // In this format the colours are not multiplied by the alpha, so the pixels can be
        // compared and replaced directly as QRgb values.
        QImage image = drawn.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                // Grey means that red lies less than 24 from both blue and green. A pixel of (70,
                // 74, 78) is 8 and 4 away and takes the ink colour; (200, 60, 40) is 160 away from
                // blue and stays. The alpha is kept, so smooth edges remain smooth.
                if (qAlpha(p) > 0 && std::abs(qRed(p) - qBlue(p)) < 24 &&
                    std::abs(qRed(p) - qGreen(p)) < 24)
                    line[x] = qRgba(ink.red(), ink.green(), ink.blue(), qAlpha(p));
            }
        }
        tinted.addPixmap(QPixmap::fromImage(image));
    }
    return tinted;
}

// Looks in the desktop's theme first and falls back on the bundled drawing. For "archive-extract"
// there is one step between: the theme's "document-save-as" is tried before the drawing.
QIcon CMainFrame::ThemeIcon(const char* name, const QPalette& palette) {
    // Extracting has no icon of its own in some themes: saving a copy is the nearest.
    const QIcon bundled = BundledIcon(name, palette);
    const QIcon fallback = std::string_view(name) == "archive-extract"
                               ? QIcon::fromTheme(QStringLiteral("document-save-as"), bundled)
                               : bundled;
    return QIcon::fromTheme(QLatin1String(name), fallback);
}

// Sets the icons of both tables; the spans let two arrays of different lengths go through one
// loop. It runs again on a style or palette change, so it must stay repeatable and replace what an
// earlier run has set.
void CMainFrame::SetIcons() {
    for (const std::span<const ToolbarButton> table :
         {std::span<const ToolbarButton>(kToolbar), std::span<const ToolbarButton>(kMenuIcons)})
        for (const ToolbarButton& b : table)
            if (b.command != 0 && Action(b.command))
                Action(b.command)->setIcon(ThemeIcon(b.icon, palette()));
    // No home page of ours has an icon of the program's own: the web button is the theme's, or
    // the one drawn.
    if (Action(kWebPage)->icon().availableSizes().isEmpty() &&
        !QIcon::hasThemeIcon(QStringLiteral("internet-web-browser")))
        Action(kWebPage)->setIcon(QIcon(DrawToolbarImage(ToolbarImage::kWeb, 32)));
}

void CMainFrame::CreatePreviews() {
    // Asks the document for its archive at each call instead of keeping a reference to one. The
    // function holds the document's pointer, so the document has to outlive the preview bar.
    auto lookup = [doc = &m_doc](std::string_view name, int small) {
        return doc->Archive().GetPartImage(name, small);
    };
    m_previewBand = new QToolBar(tr("Preview"), this);
    m_previewBand->setObjectName(QStringLiteral("preview-band"));
    m_smallPreview =
        new CPreviewBar(m_previewBand, 67, 67, kSmallPreviewId, CPreviewBar::kSmallImage, lookup);
    m_previewBand->addWidget(m_smallPreview);
    addToolBar(Qt::TopToolBarArea, m_previewBand);

    // The separate 3-D window is made once and reused. It exists from the start because
    // FollowSelection and ApplyPreferences use it whether or not OnPreview has shown it.
    m_partView = new CPartView(m_doc, this);
    m_partView->resize(kPartViewSize);
    // The view follows the selection once it settles, as the small preview does.
    connect(&m_view->List(), &FCChkListCtrl::itemChanged, this, [this] {
        // One click can change several rows, the old one and the new one for instance, and each
        // reports itself. The queued call waits until control is back in the event loop, so
        // FollowSelection sees the finished selection and not a half-way state.
        QMetaObject::invokeMethod(this, &CMainFrame::FollowSelection, Qt::QueuedConnection);
    });
}

void CMainFrame::FollowSelection() {
    const QString name = m_view->SelectedPartName();
    // With none or several selected the name is empty, and the separate window keeps the part it
    // had.
    if (!name.isEmpty()) m_partView->ShowPart(name);
    // The pane shows the one selected part, and says so when there is none or several.
    m_partPane->ShowPart(name);
    UpdateCommandStates();
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    m_trianglesPane = new QLabel(tr("0"), bar);
    m_memoryPane = new QLabel(tr("0"), bar);
    for (QLabel* pane : {m_trianglesPane, m_memoryPane}) {
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setMargin(1);
        // Permanent widgets sit at the right and are not covered by passing messages such as
        // "Ready".
        bar->addPermanentWidget(pane);
    }
    bar->showMessage(tr("Ready"));
    m_progress = new CStatusProgress(bar);
}

// Puts the window back where SavePlacement left it. Without settings, without a record or with one
// that does not decode, it returns early and the default geometry from the constructor stands.
void CMainFrame::RestorePlacement() {
    if (!m_settings) return;
    const std::optional<std::vector<uint8_t>> record =
        m_settings->GetBinary(settings_key::kMainFramePos, MainFramePlacement::kRecordSize);
    const std::optional<MainFramePlacement> placement =
        record ? MainFramePlacement::Decode(*record) : std::nullopt;
    if (!placement) return;
    // The screen is chosen by the middle of the stored rectangle. If that point lies on no screen
    // now, as when a second monitor has been unplugged, the primary one is used.
    QScreen* screen = QGuiApplication::screenAt(placement->normal.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect rect = placement->normal;
    if (screen) {
        // The window has not been shown and has no frame to measure yet, so the style's figures
        // stand in for it. With a caption of 30 and a border of 2, a work area of 1920 by 1040
        // leaves 1916 by 1006 for the inside: 2 off the left, right and bottom, 32 off the top.
        const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        rect = KeepOnWorkArea(rect, screen->availableGeometry(), caption, border);
        // Stored on a larger screen or at a smaller scale, it would not fit this one; the
        // rectangle is the inside of the window, which its frame surrounds.
        rect = FitOnWorkArea(
            rect, screen->availableGeometry().adjusted(border, caption + border, -border, -border));
    }
    setGeometry(rect);
    // A window last left minimised opens as a normal one, so that it does not start out of sight.
    // The state is only remembered here; ShowFrame acts on it.
    m_initialShowState = placement->showState == MainFramePlacement::kMaximised
                             ? MainFramePlacement::kMaximised
                             : MainFramePlacement::kNormal;
}

// Runs through the document's onClose and writes what RestorePlacement and the constructor read at
// the next start.
void CMainFrame::SavePlacement() {
    if (!m_settings) return;
    MainFramePlacement placement;
    placement.showState = isMaximized()   ? MainFramePlacement::kMaximised
                          : isMinimized() ? MainFramePlacement::kMinimised
                                          : MainFramePlacement::kNormal;
    // While maximised or minimised, the current geometry is not the size to return to, so the
    // normal rectangle is stored. If Qt has no valid one, the current geometry has to do.
    placement.normal = (isMaximized() || isMinimized()) && normalGeometry().isValid()
                           ? normalGeometry()
                           : geometry();
    m_settings->SetBinary(settings_key::kMainFramePos, placement.Encode());
    const QList<int> sizes = m_splitter->sizes();
    // The sum is tested because a splitter that was never laid out can report zero widths, and the
    // next line divides by it. Widths of 462 and 378 are stored as 462000 / 840 = 550, the same
    // thousandths the constructor reads.
    if (sizes.size() == 2 && sizes[0] + sizes[1] > 0)
        m_settings->SetNumber(settings_key::kMainSplitter,
                              int(int64_t(sizes[0]) * 1000 / (sizes[0] + sizes[1])));
}

// The stored maximised state counts for the first showing only. After that a plain show keeps
// whatever state the user has given the window since.
void CMainFrame::ShowFrame() {
    if (!m_shownOnce && m_initialShowState == MainFramePlacement::kMaximised)
        showMaximized();
    else
        show();
    m_shownOnce = true;
    raise();
    activateWindow();
    // Paints at once instead of waiting for the event loop, so the window is drawn even if the
    // caller goes straight on to longer work.
    repaint();
}

void CMainFrame::HideFrame() { hide(); }

// Runs at the end of the constructor and at each update the document reports. Whether the archive
// is untitled is judged by its path, not by its title.
void CMainFrame::UpdateFrameTitle() {
    const QString title =
        m_doc.GetPathName().empty() ? tr("Untitled") : QString::fromStdString(m_doc.GetTitle());
    setWindowTitle(tr("%1 - Trivault").arg(title));
    // An update may mean that another archive is open, so the watcher is called along with the
    // title.
    if (m_watcher) m_watcher->Follow();
    UpdateCommandStates();
}

// Works the states out from the document and the views as they are now and remembers nothing in
// between. It can therefore be called at any moment after CreateActions, and once too often does
// no harm.
void CMainFrame::UpdateCommandStates() {
    Action(kAddFiles)->setEnabled(m_doc.CanAddFiles());
    Action(kClose)->setEnabled(m_doc.CanClose());
    Action(kUndo)->setEnabled(m_doc.CanUndo());
    Action(kRedo)->setEnabled(m_doc.CanRedo());
    // The commands that depend on the list wait until the view exists.
    if (m_view) {
        Action(kRemove)->setEnabled(m_view->CanRemove());
        Action(kExtract)->setEnabled(m_view->CanRemove());
        Action(kPreview)->setEnabled(m_view->CanPreview());
        Action(kProperties)->setEnabled(m_view->CanPreview());
        // Renaming asks for two things: a selection that could be previewed, and a document that
        // takes files.
        Action(kRename)->setEnabled(m_view->CanPreview() && m_doc.CanAddFiles());
        Action(kToggleChecks)->setEnabled(m_view->List().GetSelectedCount() > 0);
    }
    // This asks the separate 3-D window, whose part OnSaveView saves, and not the pane beside the
    // list.
    Action(kSaveView)->setEnabled(m_partView && m_partView->HasPart());
}

// The window does not hold the closing up with a question of its own; what leaving the program
// involves is left to OnAppExit.
void CMainFrame::closeEvent(QCloseEvent* event) {
    event->accept();
    m_app.OnAppExit();
}

// Qt can send such events while the constructor is still at work, hence the tests for the view and
// the toolbar. The toolbar is made after the actions, so its presence also tells that SetIcons has
// actions to work on.
void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The event comes both on gaining and on losing activation; isActiveWindow picks out the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_view)
        m_view->OnActivateView();
    // A theme or palette change may bring other icons.
    if ((event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) &&
        m_toolBar)
        SetIcons();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Parts dragged out of the list are not added back when they are let go over it.
    if (event->source() == &m_view->List()) return;
    // One local file among the dragged addresses is enough to accept. DropFiles later leaves out
    // those that are not local. If nothing is accepted here, no drop event follows.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (DropFiles(*event->mimeData())) event->acceptProposedAction();
}

// Returns true if there was a local file to take on. It does not tell whether adding succeeded, as
// the work has not begun when it returns. The paths are copied into the delayed call because the
// dropped data does not last beyond the event.
bool CMainFrame::DropFiles(const QMimeData& dropped) {
    std::vector<std::string> paths;
    for (const QUrl& url : dropped.urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    if (paths.empty()) return false;
    // Handled once the drop is over, so the source is not kept waiting through the questions
    // and the work.
    QTimer::singleShot(0, this, [this, paths] { m_app.OnDropFiles(paths); });
    return true;
}

void CMainFrame::OnNew() { m_app.OnFileNew(); }
void CMainFrame::OnOpen() { m_app.OnFileOpen(); }
void CMainFrame::OnClose() { m_app.OnFileClose(); }
// Quitting goes through the same closeEvent as the window's close button, so both reach OnAppExit.
void CMainFrame::OnExit() { close(); }
void CMainFrame::OnAddFiles() {
    // Tested again here, because the action's enabled state is only as fresh as the last
    // UpdateCommandStates.
    if (m_doc.CanAddFiles()) m_doc.AddFilesCommand();
}
void CMainFrame::OnRemove() {
    if (m_view->CanRemove()) m_view->OnRemove();
}
void CMainFrame::OnUndo() {
    m_doc.Undo();
    UpdateCommandStates();
}
void CMainFrame::OnRedo() {
    m_doc.Redo();
    UpdateCommandStates();
}
void CMainFrame::OnPreview() {
    const QString name = m_view->SelectedPartName();
    if (name.isEmpty()) return;
    // The part is set before the window is shown, so it opens with its picture and not empty.
    m_partView->ShowPart(name);
    m_partView->show();
    // Only the first opening chooses a place; later ones leave the window where the user has put
    // it.
    if (!m_partViewPlaced) {
        PlacePartView();
        m_partViewPlaced = true;
    }
    m_partView->raise();
    m_partView->activateWindow();
    UpdateCommandStates();
}

void CMainFrame::PlacePartView() {
    // Placed once shown, when the window knows its frame: its bottom-right corner on the
    // list's, where the preview has always opened, but wholly on the screen.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    // What the frame adds around the inside. With a frame of 570 by 638 around 560 by 600 it is 10
    // by 38, so a work area 600 high leaves 562 for the inside, and the window is cut to 560 by
    // 562.
    const QSize frameExtra = m_partView->frameGeometry().size() - m_partView->size();
    if (!work.isEmpty()) m_partView->resize(m_partView->size().boundedTo(work.size() - frameExtra));
    const QPoint corner = m_view->List().mapToGlobal(m_view->List().rect().bottomRight());
    // Read again after the resize, since the corner has to be matched with the frame's new size.
    QRect frame = m_partView->frameGeometry();
    frame.moveBottomRight(corner);
    frame = FitOnWorkArea(frame, work);
    // For a window, move places the corner of the frame, which is why the frame's rectangle is
    // used here, where setGeometry would want the inside.
    m_partView->move(frame.topLeft());
}

// Called by the user's click and also when the constructor restores a stored 0; writing the same
// value back then changes nothing.
void CMainFrame::OnShowChecks(bool shown) {
    if (m_view) m_view->SetChecksShown(shown);
    if (m_settings) m_settings->SetNumber(settings_key::kShowCheckBoxes, shown ? 1 : 0);
    UpdateCommandStates();
}

void CMainFrame::OnSaveView() { m_partView->OnSaveViewAs(); }

// Words for the extract dialog: one part is named, more are counted, as in "the 3 checked parts".
// A single ticked box anywhere in the list makes it say "checked", so the wording has to agree
// with how PartsToTake chooses. With one part, its index must be valid in the archive as it is
// now.
QString CMainFrame::PartsInWords(const std::vector<size_t>& parts) const {
    const bool checked = [&] {
        FCChkListCtrl& list = m_view->List();
        for (int row = 0; row < list.GetRowCount(); ++row)
            if (list.GetCheck(row, CViewVnx::kCheck) & FCChkListCtrl::kChecked) return true;
        return false;
    }();
    if (parts.size() == 1) {
        const QString name = QString::fromStdString(m_doc.Archive().Parts()[parts[0]].name);
        return checked ? tr("the checked part %1").arg(name) : tr("the selected part %1").arg(name);
    }
    const QString count = QString::number(parts.size());
    return checked ? tr("the %1 checked parts").arg(count) : tr("the %1 selected parts").arg(count);
}

// Passes the viewing preferences to the pane and to the separate window alike. Both must exist, so
// the constructor calls it after CreatePreviews; it runs again when the preferences dialog is
// accepted.
void CMainFrame::ApplyPreferences() {
    if (!m_settings) return;
    const bool edges = m_settings->GetNumber(settings_key::kViewEdges, 0) != 0;
    const int background = m_settings->GetNumber(settings_key::kViewBackground, 0);
    const int threads = m_settings->GetNumber(settings_key::kThreads, 0);
    for (CPartView* view : {m_partPane, m_partView}) view->SetDefaults(edges, background, threads);
}

// Extracts to the fixed folder from the preferences if one is set, and otherwise asks. The
// dialog's choices are stored and ExtractInto does the rest.
void CMainFrame::OnExtract() {
    const std::vector<size_t> parts = m_view->PartsToTake();
    if (parts.empty()) return;
    // A folder chosen once in the preferences: no question.
    if (m_settings && m_settings->GetNumber(settings_key::kExtractTo, 0) == 1) {
        const std::string fixed = m_settings->GetString(settings_key::kExtractFolder, "");
        // With the fixed folder chosen but left blank, the dialog below is shown as usual.
        if (!fixed.empty()) {
            // The cleaned path has no doubled or trailing separators and no dots:
            // "/data/a/../out/" becomes "/data/out". This branch does not change the remembered
            // last folder, so the dialog's suggestion stays what it was.
            m_doc.ExtractParts(parts, QDir::cleanPath(QString::fromStdString(fixed)).toStdString(),
                               true, ExtractForm());
            UpdateCommandStates();
            return;
        }
    }
    // Where the last extract went, or beside the archive the first time.
    QString folder =
        m_settings
            ? QString::fromStdString(m_settings->GetString(settings_key::kLastExtractFolder, ""))
            : QString();
    // A new archive without a path offers no folder either, and the dialog then starts with an
    // empty one.
    if (folder.isEmpty() && !m_doc.GetPathName().empty())
        folder = QFileInfo(QString::fromStdString(m_doc.GetPathName())).absolutePath();
    CExtractDlg dialog(this, PartsInWords(parts), folder,
                       QString::fromStdString(
                           m_settings ? m_settings->GetString(settings_key::kExtractFormat, "stl")
                                      : std::string("stl")));
    if (dialog.exec() != QDialog::Accepted) return;
    // Has to be stored before ExtractInto runs, because ExtractForm reads the format back from the
    // settings.
    if (m_settings)
        m_settings->SetString(settings_key::kExtractFormat, dialog.Format().toStdString());
    ExtractInto(dialog.Folder());
}

void CMainFrame::ExtractInto(const QString& folder) {
    const std::vector<size_t> parts = m_view->PartsToTake();
    if (parts.empty() || folder.isEmpty()) return;
    // Remembered before the extraction starts, so the folder is suggested next time even if the
    // extraction is cancelled.
    if (m_settings) m_settings->SetString(settings_key::kLastExtractFolder, folder.toStdString());
    m_doc.ExtractParts(parts, QDir::cleanPath(folder).toStdString(), true, ExtractForm());
    UpdateCommandStates();
}

// Turns the stored format name into the form the document writes. Dragging parts out uses it too,
// so a drag gives the format last chosen for extracting. Without settings it is binary STL.
MMeshOutForm CMainFrame::ExtractForm() const {
    MMeshOutForm form = MMeshOutForm::kStlBinary;
    if (m_settings)
        ParseMeshOutForm(m_settings->GetString(settings_key::kExtractFormat, "stl"), &form);
    return form;
}

// Writes the selected parts to a temporary folder and returns them as file addresses. It goes by
// the selected rows and does not look at the check boxes. Null means there is nothing to drag: no
// selection, no folder, a cancelled extraction or no file written.
std::unique_ptr<QMimeData> CMainFrame::DragData() {
    std::vector<size_t> parts;
    FCChkListCtrl& list = m_view->List();
    // The search starts after row -1, that is at the first row, and ends when a negative row comes
    // back. Rows that stand for no part are left out.
    for (int row = list.GetNextSelectedRow(-1); row >= 0; row = list.GetNextSelectedRow(row))
        if (m_view->PartAt(row) >= 0) parts.push_back(size_t(m_view->PartAt(row)));
    if (parts.empty()) return nullptr;
    // The files of the drag before were taken where they went by now.
    m_dragFolder = CDragFolder::Make();
    // The folder is held in a member and not in a local, because the receiving program may still
    // be reading the files after this function and the drag are over.
    if (!m_dragFolder) return nullptr;
    const CDocVnx::ExtractResult written =
        m_doc.ExtractParts(parts, m_dragFolder->Path(), false, ExtractForm());
    // After a cancel nothing is dragged, even if some of the files were already written.
    if (written.cancelled || written.written.empty()) return nullptr;
    QList<QUrl> urls;
    for (const std::string& file : written.written)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
    auto files = std::make_unique<QMimeData>();
    files->setUrls(urls);
    return files;
}

// The files are written before the drag begins, so their addresses point at something real
// wherever they are dropped.
void CMainFrame::StartDrag() {
    std::unique_ptr<QMimeData> files = DragData();
    if (!files) return;
    // The list is given as the source; dragEnterEvent compares with it to turn away parts dropped
    // back on this window. Qt deletes the drag object itself once it is over.
    auto* drag = new QDrag(&m_view->List());
    // The drag takes over the data, hence the release.
    drag->setMimeData(files.release());
    drag->setPixmap(QIcon(DrawToolbarImage(ToolbarImage::kExtract, 32)).pixmap(32, 32));
    // Copying is the one action offered, so a target cannot ask for a move, and the parts stay in
    // the archive. The call returns when the drag has ended.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void CMainFrame::OnProperties() {
    const QString name = m_view->SelectedPartName();
    // The name is looked up to get an index; ShowProperties turns away a negative one.
    if (!name.isEmpty()) ShowProperties(m_doc.Archive().FindPart(name.toStdString()));
}

// Measures one part and shows the figures, or a message with the part's name and the reason if
// measuring fails. The index may come from the view's signal or from OnProperties, so it is
// checked against the archive first.
void CMainFrame::ShowProperties(int part) {
    const auto& parts = m_doc.Archive().Parts();
    if (part < 0 || size_t(part) >= parts.size()) return;
    const std::string name = parts[size_t(part)].name;
    PartFigures figures;
    Status s;
    {
        // The braces end the wait before a message or the dialog opens, so neither comes up under
        // a busy pointer.
        WaitCursor wait(m_status);
        s = MeasurePart(m_doc.Archive(), name, &figures);
    }
    if (!s.ok()) {
        m_app.GetPrompter().Show({MessageIcon::kCritical,
                                  name + "\n\n" + CDocVnx::ArchiveMessage(kVnxFileAccess),
                                  std::string(s.message())});
        return;
    }
    CPropertiesDlg dialog(this, QString::fromStdString(name), figures);
    dialog.exec();
}

// Selecting the old text lets the user type a new filter straight over it.
void CMainFrame::OnFilter() {
    m_view->Filter().setFocus(Qt::ShortcutFocusReason);
    m_view->Filter().selectAll();
}

void CMainFrame::OnToggleChecks() { m_view->ToggleChecks(); }

void CMainFrame::OnRename() {
    if (m_view->CanPreview()) m_view->BeginRename();
}

void CMainFrame::OnClearRecent() {
    CRecentFiles(m_settings).Clear();
    // Also disables the Clear command, as the list it reads is now empty.
    FillRecentMenu();
}
void CMainFrame::OnHelpContents() { m_app.ShowHelpPage(trivault::kHelpContents); }
void CMainFrame::OnExtractHelp() { m_app.ShowHelpPage(trivault::kHelpExtract); }
void CMainFrame::OnWebPage() { m_app.ShowHelpPage(trivault::kHelpWebPage); }

void CMainFrame::OnAboutQt() { QApplication::aboutQt(); }

// The link in the dialog does not open its own address: the function ignores the text it is given
// and asks the application for the home page, the same way the help commands do.
void CMainFrame::OnAbout() {
    CAboutDlg about(this,
                    QString::fromStdString(trivault::HelpPageText(trivault::kHelpHomeAddress)),
                    [this](const QString&) { m_app.ShowHelpPage(trivault::kHelpHomeAddress); });
    about.exec();
}
