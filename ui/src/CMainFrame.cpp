#include "ui/CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "archive/CDocVnx.h"
#include "platform/QtPrompter.h"
#include "platform/Settings.h"
#include "ui/CAboutDlg.h"
#include "ui/CArchiveWatcher.h"
#include "ui/CConfigDlg.h"
#include "ui/CPartView.h"
#include "ui/CPreviewBar.h"
#include "ui/CStatusProgress.h"
#include "ui/CViewVnx.h"
#include "ui/FCChkListCtrl.h"
#include "ui/ToolbarImages.h"

namespace {

constexpr int kSmallPreviewId = 0xe805;
// The 3-D view's first size, before the user gives it one.
constexpr QSize kPartViewSize(560, 600);
constexpr int kButtonImage = 60;
constexpr int kButtonSize = 67;
// Wide enough for the toolbar with the small preview, and the five columns.
constexpr QSize kDefaultSize(840, 560);

struct ToolbarButton {
    CMainFrame::Command command;  // 0: separator
    ToolbarImage image;
};
const ToolbarButton kToolbar[] = {
    {CMainFrame::kNew, ToolbarImage::kNew},
    {CMainFrame::kOpen, ToolbarImage::kOpen},
    {CMainFrame::Command(0), {}},
    {CMainFrame::kAddFiles, ToolbarImage::kAdd},
    {CMainFrame::kRemove, ToolbarImage::kRemove},
    {CMainFrame::Command(0), {}},
    {CMainFrame::kExtractHelp, ToolbarImage::kExtractHelp},
    {CMainFrame::Command(0), {}},
    {CMainFrame::kPreview, ToolbarImage::kPreview},
    {CMainFrame::Command(0), {}},
    {CMainFrame::kExit, ToolbarImage::kExit},
    {CMainFrame::Command(0), {}},
    {CMainFrame::kHelpContents, ToolbarImage::kHelp},
    {CMainFrame::kWebPage, ToolbarImage::kWeb},
};

}  // namespace

CMainFrame::CMainFrame(CDocVnx& doc, CTrivaultApp& app, Settings* settings, QtStatusSink* status)
    : m_doc(doc), m_app(app), m_settings(settings) {
    setWindowIcon(QIcon(DrawToolbarImage(ToolbarImage::kProgram, 64)));
    CreateActions();
    CreateMenus();
    CreateToolBars();
    CreateStatusBar();
    if (status) status->Attach(statusBar());
    m_view = new CViewVnx(doc, settings, this);
    setCentralWidget(m_view);
    CreatePreviews();
    m_view->SetPanes({m_smallPreview, nullptr, m_trianglesPane, m_memoryPane});
    connect(m_view, &CViewVnx::commandStatesChanged, this, &CMainFrame::UpdateCommandStates);
    setAcceptDrops(true);
    resize(kDefaultSize);  // until a stored placement says otherwise
    m_doc.onClose = [this] { SavePlacement(); };
    m_watcher = new CArchiveWatcher(m_doc, this);
    m_doc.AddUpdateListener([view = QPointer<CMainFrame>(this)](int) {
        if (view) view->UpdateFrameTitle();
    });
    RestorePlacement();
    UpdateFrameTitle();
    UpdateCommandStates();
}

CMainFrame::~CMainFrame() { m_doc.onClose = nullptr; }

QAction* CMainFrame::AddAction(Command command, const QString& text, void (CMainFrame::*slot)()) {
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, slot);
    m_actions[command] = action;
    return action;
}

QAction* CMainFrame::Action(Command command) const {
    auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::CreateActions() {
    AddAction(kNew, QStringLiteral("&New"), &CMainFrame::OnNew)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    AddAction(kOpen, QStringLiteral("&Open..."), &CMainFrame::OnOpen)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    // Ctrl+C stays the copy key (which has no use here), so Close claims no shortcut.
    AddAction(kClose, QStringLiteral("&Close"), &CMainFrame::OnClose);
    AddAction(kExit, QStringLiteral("E&xit"), &CMainFrame::OnExit);
    AddAction(kAddFiles, QStringLiteral("Add STL files"), &CMainFrame::OnAddFiles);
    AddAction(kRemove, QStringLiteral("Remove the selected parts"), &CMainFrame::OnRemove)
        ->setShortcut(QKeySequence::Delete);
    AddAction(kUndo, QStringLiteral("&Undo"), &CMainFrame::OnUndo)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    AddAction(kRedo, QStringLiteral("&Redo"), &CMainFrame::OnRedo)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    AddAction(kPreview, QStringLiteral("&Preview"), &CMainFrame::OnPreview);
    AddAction(kHelpContents, QStringLiteral("&Content"), &CMainFrame::OnHelpContents);
    AddAction(kExtractHelp, QStringLiteral("Extracting parts"), &CMainFrame::OnExtractHelp);
    AddAction(kWebPage, QStringLiteral("Trivault on the web"), &CMainFrame::OnWebPage);
    AddAction(kAbout, QStringLiteral("&About Trivault..."), &CMainFrame::OnAbout);
    AddAction(kSaveView, QStringLiteral("Save &View As..."), &CMainFrame::OnSaveView);
    QAction* configuration = new QAction(QStringLiteral("&Configuration"), this);
    connect(configuration, &QAction::triggered, this, [this] {
        CConfigDlg dialog(m_app.Automation(), m_app.GetPrompter(), m_settings, this);
        dialog.exec();
    });
    m_actions[kConfiguration] = configuration;
    for (auto& [command, action] : m_actions) action->setData(command);
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(Action(kNew));
    file->addAction(Action(kOpen));
    file->addAction(Action(kClose));
    file->addAction(Action(kSaveView));
    file->addSeparator();
    file->addAction(Action(kExit));
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(Action(kUndo));
    edit->addAction(Action(kRedo));
    edit->addSeparator();
    edit->addAction(Action(kRemove));
    menuBar()->addMenu(QStringLiteral("&View"))->addAction(Action(kPreview));
    menuBar()->addMenu(QStringLiteral("&Options"))->addAction(Action(kConfiguration));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(Action(kHelpContents));
    help->addSeparator();
    help->addAction(Action(kAbout));
    for (QMenu* menu : {file, edit, help})
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
}

void CMainFrame::CreateToolBars() {
    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    m_toolBar->setIconSize(QSize(kButtonImage, kButtonImage));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The web button only for a build that names a home page.
    const bool web = !trivault::HelpPageText(trivault::kHelpWebPage).empty();
    for (const ToolbarButton& b : kToolbar) {
        if (b.command == 0)
            m_toolBar->addSeparator();
        else if (b.command != kWebPage || web)
            m_toolBar->addAction(Action(b.command));
    }
    for (QAction* action : m_toolBar->actions())
        if (QWidget* button = m_toolBar->widgetForAction(action); button && !action->isSeparator())
            button->setFixedSize(kButtonSize, kButtonSize);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    RebuildToolbarImages();
}

void CMainFrame::RebuildToolbarImages() {
    for (const ToolbarButton& b : kToolbar)
        if (b.command != 0)
            Action(b.command)->setIcon(QIcon(DrawToolbarImage(b.image, kButtonImage)));
}

void CMainFrame::CreatePreviews() {
    auto lookup = [doc = &m_doc](std::string_view name, int small) {
        return doc->Archive().GetPartImage(name, small);
    };
    m_previewBand = new QToolBar(QStringLiteral("Preview"), this);
    m_previewBand->setObjectName(QStringLiteral("preview-band"));
    m_smallPreview =
        new CPreviewBar(m_previewBand, 67, 67, kSmallPreviewId, CPreviewBar::kSmallImage, lookup);
    m_previewBand->addWidget(m_smallPreview);
    addToolBar(Qt::TopToolBarArea, m_previewBand);

    m_partView = new CPartView(m_doc, this);
    m_partView->resize(kPartViewSize);
    // The view follows the selection once it settles, as the small preview does.
    connect(&m_view->List(), &FCChkListCtrl::itemChanged, this, [this] {
        QMetaObject::invokeMethod(this, &CMainFrame::FollowSelection, Qt::QueuedConnection);
    });
    connect(&m_view->List(), &FCChkListCtrl::itemDoubleClicked, this, [this](int) { OnPreview(); });
}

QString CMainFrame::SelectedPartName() const {
    if (!m_view->CanPreview()) return {};
    const size_t row = size_t(m_view->List().GetNextSelectedRow(-1));
    const auto& parts = m_doc.Archive().Parts();
    return row < parts.size() ? QString::fromStdString(parts[row].name) : QString();
}

void CMainFrame::FollowSelection() {
    if (const QString name = SelectedPartName(); !name.isEmpty()) m_partView->ShowPart(name);
    UpdateCommandStates();
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    m_trianglesPane = new QLabel(QStringLiteral("0"), bar);
    m_memoryPane = new QLabel(QStringLiteral("0"), bar);
    for (QLabel* pane : {m_trianglesPane, m_memoryPane}) {
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setMargin(1);
        bar->addPermanentWidget(pane);
    }
    bar->showMessage(QString::fromLatin1(trivault::kReady));
    m_progress = new CStatusProgress(bar);
}

void CMainFrame::RestorePlacement() {
    if (!m_settings) return;
    const std::optional<std::vector<uint8_t>> record =
        m_settings->GetBinary(kPlacementSetting, MainFramePlacement::kRecordSize);
    const std::optional<MainFramePlacement> placement =
        record ? MainFramePlacement::Decode(*record) : std::nullopt;
    if (!placement) return;
    QScreen* screen = QGuiApplication::screenAt(placement->normal.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect rect = placement->normal;
    if (screen) {
        const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        rect = KeepOnWorkArea(rect, screen->availableGeometry(), caption, border);
    }
    setGeometry(rect);
    m_initialShowState = placement->showState == MainFramePlacement::kMaximised
                             ? MainFramePlacement::kMaximised
                             : MainFramePlacement::kNormal;
}

void CMainFrame::SavePlacement() {
    if (!m_settings) return;
    MainFramePlacement placement;
    placement.showState = isMaximized()   ? MainFramePlacement::kMaximised
                          : isMinimized() ? MainFramePlacement::kMinimised
                                          : MainFramePlacement::kNormal;
    placement.normal = (isMaximized() || isMinimized()) && normalGeometry().isValid()
                           ? normalGeometry()
                           : geometry();
    m_settings->SetBinary(kPlacementSetting, placement.Encode());
}

void CMainFrame::ShowFrame() {
    if (!m_shownOnce && m_initialShowState == MainFramePlacement::kMaximised)
        showMaximized();
    else
        show();
    m_shownOnce = true;
    raise();
    activateWindow();
    repaint();
}

void CMainFrame::HideFrame() { hide(); }

void CMainFrame::UpdateFrameTitle() {
    setWindowTitle(QString::fromStdString(m_doc.GetTitle()) + QStringLiteral(" - ") +
                   QString::fromLatin1(trivault::kAppTitle));
    if (m_watcher) m_watcher->Follow();
    UpdateCommandStates();
}

void CMainFrame::UpdateCommandStates() {
    Action(kAddFiles)->setEnabled(m_doc.CanAddFiles());
    Action(kClose)->setEnabled(m_doc.CanClose());
    Action(kUndo)->setEnabled(m_doc.CanUndo());
    Action(kRedo)->setEnabled(m_doc.CanRedo());
    if (m_view) {
        Action(kRemove)->setEnabled(m_view->CanRemove());
        Action(kPreview)->setEnabled(m_view->CanPreview());
    }
    Action(kSaveView)->setEnabled(m_partView && m_partView->HasPart());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    event->accept();
    m_app.OnAppExit();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_view)
        m_view->OnActivateView();
    // The button pictures are drawn on the face colour of the current palette.
    if (event->type() == QEvent::PaletteChange && m_toolBar) RebuildToolbarImages();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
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
void CMainFrame::OnExit() { close(); }
void CMainFrame::OnAddFiles() {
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
    const QString name = SelectedPartName();
    if (name.isEmpty()) return;
    m_partView->ShowPart(name);
    m_partView->show();
    if (!m_partViewPlaced) {
        // Placed once shown, when the window knows its frame: its bottom-right corner on the
        // list's, where the preview has always opened.
        const QPoint corner = m_view->List().mapToGlobal(m_view->List().rect().bottomRight());
        m_partView->move(m_partView->pos() + corner - m_partView->frameGeometry().bottomRight());
        m_partViewPlaced = true;
    }
    m_partView->raise();
    m_partView->activateWindow();
    UpdateCommandStates();
}

void CMainFrame::OnSaveView() { m_partView->OnSaveViewAs(); }
void CMainFrame::OnHelpContents() { m_app.ShowHelpPage(trivault::kHelpContents); }
void CMainFrame::OnExtractHelp() { m_app.ShowHelpPage(trivault::kHelpExtract); }
void CMainFrame::OnWebPage() { m_app.ShowHelpPage(trivault::kHelpWebPage); }

void CMainFrame::OnAbout() {
    CAboutDlg about(this,
                    QString::fromStdString(trivault::HelpPageText(trivault::kHelpHomeAddress)),
                    [this](const QString&) { m_app.ShowHelpPage(trivault::kHelpHomeAddress); });
    about.exec();
}
