// Hands each call to its command: blocking ones in place, task ones on a thread pool of
// their own, with the answer brought back to the dispatcher's thread.
#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QThreadPool>

#include "commands.h"

namespace reelcard {

class Dispatcher : public QObject {
public:
    using Done = std::function<void(const Result<ordered_json>& answer)>;

    // `events` receives the events of every command; it may be called from any thread.
    Dispatcher(AppState& state, CommandTable table, EventSink events, QObject* parent = nullptr);
    ~Dispatcher() override;

    // Runs `command` with the arguments given as JSON text (an object). `done` is called on
    // the thread that owns the dispatcher: at once for blocking commands and failures to read
    // the call, later (through the event loop) for tasks.
    void dispatch(const std::string& command, const std::string& args_json, Done done);

    // Stops a render that may be running and waits for every task to end; for shutting down.
    void shut_down();

private:
    AppState& state_;
    CommandTable table_;
    EventSink events_;
    QThreadPool pool_;
};

}  // namespace reelcard
