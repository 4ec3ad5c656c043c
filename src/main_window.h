// The one window: the embedded web view showing the built-in editor page, with the bridge
// published to it over the web channel.
#pragma once

#include <QMainWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace reelcard {

class Bridge;

// Keeps the page inside the program's own scheme; web and mail links that would open a new
// window go to the user's browser or mail program instead.
class EditorPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// The web view, which also takes movie files dropped onto the window.
class EditorView : public QWebEngineView {
public:
    EditorView(Bridge& bridge, QWidget* parent);

protected:
    // The page's drawing surface is a child widget that receives the drag events itself.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Bridge& bridge_;
    QObject* watched_surface_ = nullptr;
};

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(Bridge& bridge);

protected:
    // The page may hold edits that are not saved: it is asked, and closes the window itself
    // once the user has answered.
    void closeEvent(QCloseEvent* event) override;

private:
    Bridge& bridge_;
};

}  // namespace reelcard
