// The one object the page talks to, over the web channel.
//
// The page calls invoke() for the commands and service() for the shell's own services, each
// with a request id; the answer comes back through answered() with the same id: ok with the
// answer's JSON text, or not ok with the bare message text. Events travel through event().
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "commands.h"

#include <QWidget>

namespace reelcard {

class Dispatcher;

class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(Dispatcher& dispatcher, QWidget* window, QObject* parent = nullptr);

    void set_window(QWidget* window) { window_ = window; }

    // The movie named on the command line; the page asks for it once, when it is ready.
    void set_startup_path(std::string path) { startup_path_ = std::move(path); }

    // Sends an event to the page; safe to call from any thread.
    void send_event(const std::string& name, const ordered_json& payload);

    // Whether the window may close now. Once the page has said it watches closing, it is
    // asked first (the "close-requested" event) and answers with the close_window service;
    // a page that never said so, or whose renderer is gone, cannot answer and is not asked.
    bool may_close() const { return !page_watches_close_ || close_allowed_; }
    void page_gone() { page_watches_close_ = false; }

public slots:
    void invoke(int id, const QString& command, const QString& args_json);
    void service(int id, const QString& name, const QString& args_json);

signals:
    void answered(int id, bool ok, const QString& payload);
    void event(const QString& name, const QString& payload_json);

private:
    void answer(int id, const Result<ordered_json>& result);

    Dispatcher& dispatcher_;
    QPointer<QWidget> window_;
    std::string startup_path_;
    bool page_watches_close_ = false;
    bool close_allowed_ = false;
};

}  // namespace reelcard
