/*
 * Joins the page to the program: a request comes in with an id, goes to the dispatcher or the
 * shell services, and its result leaves as the answered signal with that id. Three services are
 * settled here because they use the bridge's own state; the other names are passed on once their
 * arguments prove to be a JSON object.
 */
#include "bridge.h"

#include <QMetaObject>
#include <QWidget>

#include "dispatcher.h"
#include "shell_services.h"

namespace reelcard {

Bridge::Bridge(Dispatcher& dispatcher, QWidget* window, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), window_(window) {}

void Bridge::send_event(const std::string& name, const ordered_json& payload) {
    // Both texts are built in the caller's thread, so the queued lambda owns its copies and only
    // the emit runs in the bridge's thread.
    QString event_name = QString::fromStdString(name);
    QString payload_text = QString::fromStdString(answer_text(payload));
    QMetaObject::invokeMethod(
        this, [this, event_name, payload_text]() { emit event(event_name, payload_text); }, Qt::QueuedConnection);
}

void Bridge::answer(int id, const Result<ordered_json>& result) {
    if (result)
        emit answered(id, true, QString::fromStdString(answer_text(*result)));
    else
        emit answered(id, false, QString::fromStdString(result.error()));
}

void Bridge::invoke(int id, const QString& command, const QString& args_json) {
    // A task can finish after the bridge is destroyed; the guarded pointer is null by then and the
    // answer is dropped.
    QPointer<Bridge> self(this);
    dispatcher_.dispatch(command.toStdString(), args_json.toStdString(), [self, id](const Result<ordered_json>& result) {
        if (self) self->answer(id, result);
    });
}

void Bridge::service(int id, const QString& name, const QString& args_json) {
    auto parsed = parse_json(args_json.isEmpty() ? std::string("{}") : args_json.toStdString());
    if (!parsed || !parsed->value.is_object()) {
        answer(id, fail("invalid args for service `" + name.toStdString() + "`"));
        return;
    }
    if (name == "startup_path") {
        answer(id, startup_path_.empty() ? ordered_json(nullptr) : ordered_json(startup_path_));
        // Emptied once handed over, so a page that loads again gets null instead of the same
        // movie.
        startup_path_.clear();
        return;
    }
    if (name == "watch_close") {
        page_watches_close_ = true;
        answer(id, ordered_json(nullptr));
        return;
    }
    if (name == "close_window") {
        // Must be set before close() runs, or closeEvent would refuse and ask the page again.
        close_allowed_ = true;
        answer(id, ordered_json(nullptr));
        // After the answer has gone out, so that the page is not left waiting on a window
        // that no longer exists.
        QPointer<QWidget> window = window_;
        QMetaObject::invokeMethod(this, [window] { if (window) window->close(); }, Qt::QueuedConnection);
        return;
    }
    QPointer<Bridge> self(this);
    run_shell_service(window_, name.toStdString(), parsed->value, [self, id](const Result<ordered_json>& result) {
        if (self) self->answer(id, result);
    });
}

}  // namespace reelcard
