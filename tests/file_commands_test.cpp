/*
 * Checks the file commands inside a temporary folder, down to the exact error text, which starts
 * with the path. The cancel tests then give an AppState the process group of a shell started here
 * and expect the whole group to end, or, with no child set, just the cancel flag to go up.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

#include <QProcess>

#include "file_commands.h"
#include "test_support.h"

using namespace reelcard;
using reelcard::testing::TempDir;
using reelcard::testing::read_file;
using reelcard::testing::write_file;

TEST(FileCommands, ReadTextFile) {
    TempDir dir;
    write_file(dir / "list.csv", "start,end\r\n\xEF\xBB\xBF\xC3\xA9");  // bytes come back unchanged
    // 0xC3 opens a two-byte UTF-8 character whose second byte is missing, so this file has to be
    // refused.
    write_file(dir / "bad.csv", "ok\xC3");

    struct Case {
        std::string path;
        std::string answer;  // when it reads
        std::string error;   // when it fails
    } cases[] = {
        {(dir / "list.csv").string(), "start,end\r\n\xEF\xBB\xBF\xC3\xA9", ""},
        {(dir / "missing.csv").string(), "", (dir / "missing.csv").string() + ": No such file or directory (os error 2)"},
        {(dir / "bad.csv").string(), "", (dir / "bad.csv").string() + ": stream did not contain valid UTF-8"},
        {dir.path().string(), "", dir.path().string() + ": Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        auto text = read_text_file(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(text.ok()) << text.error();
            EXPECT_EQ(*text, c.answer);
        } else {
            ASSERT_FALSE(text.ok()) << c.path;
            EXPECT_EQ(text.error(), c.error);
        }
    }
}

TEST(FileCommands, WriteTextFileReplacesWholeContentAndNeedsTheFolder) {
    TempDir dir;
    const std::string path = (dir / "list.csv").string();
    // The longer text goes first: a write that did not truncate would leave "h longer first text"
    // behind "short".
    ASSERT_TRUE(write_text_file(path, "a much longer first text\n").ok());
    ASSERT_TRUE(write_text_file(path, "short").ok());
    EXPECT_EQ(read_file(path), "short");

    const std::string nowhere = (dir / "no-folder" / "list.csv").string();
    auto written = write_text_file(nowhere, "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), nowhere + ": No such file or directory (os error 2)");
}

TEST(FileCommands, PathExists) {
    TempDir dir;
    write_file(dir / "file", "");
    // The link itself exists but its target does not, so the answer has to come from following it.
    std::filesystem::create_symlink(dir / "gone", dir / "broken-link");
    EXPECT_TRUE(path_exists(dir.path().string()));
    EXPECT_TRUE(path_exists((dir / "file").string()));
    EXPECT_FALSE(path_exists(""));
    EXPECT_FALSE(path_exists((dir / "nothing").string()));
    EXPECT_FALSE(path_exists((dir / "broken-link").string()));
}

TEST(CancelRender, KillsTheChildAndEveryProcessItStarted) {
    QProcess shell;
    // Runs in the child before the shell is executed and makes it the leader of a new group whose
    // id is its own pid. Without it the shell would share this test's group, and killing that
    // group would end the test too.
    shell.setChildProcessModifier([] { ::setpgid(0, 0); });
    shell.start("/bin/sh", {"-c", "sleep 300 & sleep 300 & wait"});
    ASSERT_TRUE(shell.waitForStarted());
    const pid_t group = static_cast<pid_t>(shell.processId());
    // A started shell has not necessarily forked its two sleeps yet, so the count of three is
    // polled for up to 100 x 20 ms, 2 s.
    for (int i = 0; i < 100 && reelcard::testing::live_processes_in_group(group) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(reelcard::testing::live_processes_in_group(group), 3);

    AppState state(Settings{}, "settings.json");
    state.child_pid->store(static_cast<std::uint32_t>(group));
    cancel_render(state);

    EXPECT_TRUE(shell.waitForFinished(5000));
    // The sleeps are the shell's children, not this test's, so their end can be polled for but not
    // waited on.
    for (int i = 0; i < 100 && reelcard::testing::live_processes_in_group(group) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reelcard::testing::live_processes_in_group(group), 0);
    EXPECT_TRUE(state.cancel_requested->load());
}

TEST(CancelRender, WithNoChildOnlySetsTheFlag) {
    AppState state(Settings{}, "settings.json");
    cancel_render(state);
    EXPECT_TRUE(state.cancel_requested->load());
    // Zero stands for no child. To kill() a 0 would mean the caller's own process group, so it
    // must not be passed on as a pid.
    EXPECT_EQ(state.child_pid->load(), 0u);
    EXPECT_FALSE(state.render_busy.load());
}
