#include "main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "app_scheme.h"
#include "bridge.h"

namespace reelcard {

namespace {

// The size the window opens at on a large screen, and the least it can be made: well under
// 1024×640, so that the window fits the free area of a small screen.
constexpr QSize preferred_size{1320, 900};
constexpr QSize least_size{800, 560};
// Room left around the window for its title bar and frame, which the desktop adds outside it.
constexpr QSize frame_room{16, 48};

// The size the window opens at: the preferred one, made smaller where the screen's free area
// (without panels and docks) cannot hold it with its frame, but never below the least size.
QSize opening_size(const QRect& available) {
    const QSize room = available.isValid() ? available.size() - frame_room : preferred_size;
    return preferred_size.boundedTo(room).expandedTo(least_size);
}

bool opens_outside(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// A page that lives only long enough to learn where a new window was going, and sends
// that address to the desktop instead.
class ExternalLinkPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (opens_outside(url)) QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};

QWebEngineScript web_channel_script() {
    QFile source(":/qtwebchannel/qwebchannel.js");
    source.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setName("qwebchannel");
    script.setSourceCode(QString::fromUtf8(source.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

namespace {

// The first local file among the dropped addresses, or an empty text.
QString dropped_file(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return QDir::toNativeSeparators(url.toLocalFile());
    return {};
}

}  // namespace

EditorView::EditorView(Bridge& bridge, QWidget* parent) : QWebEngineView(parent), bridge_(bridge) {
    connect(this, &QWebEngineView::loadFinished, this, [this] {
        QWidget* surface = focusProxy();
        if (surface && surface != watched_surface_) {
            surface->installEventFilter(this);
            watched_surface_ = surface;
        }
    });
}

bool EditorView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_surface_) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (!dropped_file(drag->mimeData()).isEmpty()) {
                    drag->acceptProposedAction();
                    return true;
                }
                break;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const QString file = dropped_file(drop->mimeData());
                if (!file.isEmpty()) {
                    drop->acceptProposedAction();
                    bridge_.send_event("open-movie", ordered_json(file.toStdString()));
                    return true;
                }
                break;
            }
            default:
                break;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

void EditorView::dragEnterEvent(QDragEnterEvent* event) {
    if (!dropped_file(event->mimeData()).isEmpty()) event->acceptProposedAction();
    else QWebEngineView::dragEnterEvent(event);
}

void EditorView::dragMoveEvent(QDragMoveEvent* event) {
    if (!dropped_file(event->mimeData()).isEmpty()) event->acceptProposedAction();
    else QWebEngineView::dragMoveEvent(event);
}

void EditorView::dropEvent(QDropEvent* event) {
    const QString file = dropped_file(event->mimeData());
    if (file.isEmpty()) return QWebEngineView::dropEvent(event);
    event->acceptProposedAction();
    bridge_.send_event("open-movie", ordered_json(file.toStdString()));
}

bool EditorPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (url.scheme() == app_scheme_name) return true;
    if (type == NavigationTypeLinkClicked && is_main_frame && opens_outside(url)) QDesktopServices::openUrl(url);
    return false;
}

QWebEnginePage* EditorPage::createWindow(WebWindowType) { return new ExternalLinkPage(profile(), this); }

MainWindow::MainWindow(Bridge& bridge) : bridge_(bridge) {
    setWindowTitle("Reelcard");
    setWindowIcon(QIcon(":/icons/reelcard.svg"));
    setMinimumSize(least_size);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QSize size = opening_size(available);
    resize(size);
    // A window made smaller than it would like is placed on the free area, not across a panel.
    if (size != preferred_size && available.isValid()) {
        const QSize spare = (available.size() - size - frame_room).expandedTo(QSize(0, 0));
        move(available.topLeft() + QPoint(spare.width() / 2, spare.height() / 2));
    }

    auto* view = new EditorView(bridge, this);
    auto* page = new EditorPage(QWebEngineProfile::defaultProfile(), view);
    auto* channel = new QWebChannel(page);
    channel->registerObject("bridge", &bridge);
    page->setWebChannel(channel);
    page->scripts().insert(web_channel_script());
    // A page whose renderer died cannot answer when the window is closed.
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] { bridge_.page_gone(); });
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    setCentralWidget(view);
    view->load(app_page_url());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (bridge_.may_close()) return event->accept();
    event->ignore();
    bridge_.send_event("close-requested", ordered_json(nullptr));
}

}  // namespace reelcard
