/*
 * Sends commands with raw JSON argument text through a Dispatcher and checks the answer text, the
 * success flag and the thread the answer comes back on. A helper starts the dispatch and spins a
 * local event loop until the callback quits it, so a QCoreApplication must exist before these
 * tests run. The second test registers a task of its own and checks that the events it raises
 * reach the sink in order.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <mutex>

#include "dispatcher.h"
#include "tool_commands.h"

using namespace reelcard;

namespace {

struct Answer {
    bool arrived = false;
    bool ok = false;
    std::string text;  // the answer's JSON, or the message
    QThread* thread = nullptr;
};

// Dispatches one call and runs the event loop until its answer arrives.
Answer call(Dispatcher& dispatcher, const std::string& command, const std::string& args) {
    Answer answer;
    QEventLoop loop;
    dispatcher.dispatch(command, args, [&](const Result<ordered_json>& result) {
        answer.arrived = true;
        answer.ok = result.ok();
        answer.text = result ? answer_text(*result) : result.error();
        answer.thread = QThread::currentThread();
        loop.quit();
    });
    // Quitting a loop that is not yet running does nothing, so an answer given inside dispatch
    // would leave exec waiting for the timer.
    if (!answer.arrived) {
        // Bounds the wait at ten seconds. On a timeout `arrived` stays false, and the caller's
        // assertion fails instead of the test hanging.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return answer;
}

CommandTable test_table() {
    CommandTable table = make_command_table();
    // Reports which thread the handler ran on, so a false `onMainThread` proves that a Task runs
    // away from the application's thread.
    table.add("echo_thread", RunsAs::Task, [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
        auto word = args.get<std::string>("word", read_string);
        if (!word) return word.failure();
        return ordered_json{{"word", *word}, {"onMainThread", QThread::currentThread() == QCoreApplication::instance()->thread()}};
    });
    return table;
}

}  // namespace

TEST(Dispatcher, AnswersAndFailures) {
    AppState state(Settings{}, "unused/settings.json");
    Dispatcher dispatcher(state, test_table(), nullptr);

    // Empty argument text acts like an object with no fields, while `[]` is refused for its shape.
    // Command names are case-sensitive, so `Path_Exists` is unknown.
    struct Case {
        std::string command, args;
        bool ok;
        std::string text;
    } cases[] = {
        {"path_exists", R"({"path":""})", true, "false"},
        {"path_exists", "", false, "invalid args `path` for command `path_exists`: missing field `path`"},
        {"path_exists", R"({"path":7})", false, "invalid args `path` for command `path_exists`: invalid type: integer `7`, expected a string"},
        {"path_exists", R"({"path":"a","path":"b"})", false, "invalid args `path` for command `path_exists`: duplicate field `path`"},
        {"path_exists", "[]", false, "invalid args for command `path_exists`: invalid type: sequence, expected a map"},
        {"Path_Exists", "{}", false, "command `Path_Exists` is not known to Reelcard"},
        {"cancel_render", "{}", true, "null"},
        {"echo_thread", R"({"word":"hi"})", true, R"({"word":"hi","onMainThread":false})"},
        {"echo_thread", "{}", false, "invalid args `word` for command `echo_thread`: missing field `word`"},
    };
    for (const Case& c : cases) {
        Answer answer = call(dispatcher, c.command, c.args);
        ASSERT_TRUE(answer.arrived) << c.command << " " << c.args;
        EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.args;
        EXPECT_EQ(answer.text, c.text) << c.command << " " << c.args;
        // Every answer, a task's too, is handed back on the dispatcher's own thread.
        EXPECT_EQ(answer.thread, dispatcher.thread());
    }
}


TEST(Dispatcher, RenderEventsReachTheSink) {
    std::vector<std::string> events;
    AppState state(Settings{}, "unused/settings.json");
    CommandTable table;
    table.add("stage_only", RunsAs::Task, [](const CommandArgs&, CommandContext& context) -> Result<ordered_json> {
        RenderContext render = make_render_context(context, Tools{});
        begin_stage(render, "probe", 0, 0.05, "Reading the movie");
        render.log("> ffmpeg -version");
        return ordered_json(nullptr);
    });
    // Declared before the dispatcher, as `events` and `state` are, so that all three outlive it.
    // The sink locks because a task may raise events from another thread.
    std::mutex lock;
    Dispatcher dispatcher(state, std::move(table), [&](const std::string& name, const ordered_json& payload) {
        std::lock_guard guard(lock);
        events.push_back(name + " " + answer_text(payload));
    });
    ASSERT_TRUE(call(dispatcher, "stage_only", "{}").ok);
    // Both events must already be recorded when the answer arrives, in the order the task raised
    // them.
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"(render-progress {"stage":"probe","percent":0.0,"message":"Reading the movie"})",
                          R"(render-log "> ffmpeg -version")",
                      }));
}
