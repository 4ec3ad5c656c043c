// reelcard-cli render, run as a user runs it.
#include <gtest/gtest.h>

#include <csignal>

#include <QProcess>

#include "media_support.h"
#include "render_options.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int status = -1;
    std::string out, err;
};

// Runs the CLI in `folder` with an empty settings folder; `on_start` may act on the running process.
CliRun run_cli(const fs::path& folder, const QStringList& args, const std::function<void(QProcess&)>& on_start = nullptr,
               const QString& path_variable = {}) {
    QProcess cli;
    cli.setWorkingDirectory(QString::fromStdString(folder.string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / "config").string()));
    if (!path_variable.isEmpty()) env.insert("PATH", path_variable);
    cli.setProcessEnvironment(env);
    cli.start(REELCARD_CLI, args);
    cli.waitForStarted();
    if (on_start) on_start(cli);
    cli.waitForFinished(300000);
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1, cli.readAllStandardOutput().toStdString(),
            cli.readAllStandardError().toStdString()};
}

bool work_folder_in(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".reelcard-work-", 0) == 0) return true;
    return false;
}

}  // namespace

TEST(CliOptions, ParsingAndDefaults) {
    auto options = parse_render_options({"movie.mkv", "list.txt", "-o", "out.mkv", "--mp4", "--keep-temp"});
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->movie, "movie.mkv");
    EXPECT_EQ(options->edit_list, "list.txt");
    EXPECT_EQ(options->output, "out.mkv");
    EXPECT_EQ(options->container, "mp4");
    EXPECT_TRUE(options->keep_temp);
    EXPECT_EQ(options->snap, std::nullopt);  // the setting decides
    EXPECT_EQ(parse_render_options({"movie.mkv", "--snap", "outward"})->snap, SnapRule::Outward);
    EXPECT_EQ(parse_render_options({"--snap", "nearest", "movie.mkv"})->snap, SnapRule::Nearest);

    struct Case {
        std::vector<std::string> words;
        std::string message;
    } refusals[] = {
        {{}, "reelcard-cli render: name the movie to edit."},
        {{"a.mkv", "b.csv", "c.csv"}, "reelcard-cli render: give the movie and at most one edit list."},
        {{"a.mkv", "-o"}, "reelcard-cli render: -o needs a file name."},
        {{"a.mkv", "--mp4", "--mkv"}, "reelcard-cli render: choose either --mp4 or --mkv."},
        {{"a.mkv", "--fast"}, "reelcard-cli render: unknown option \"--fast\"."},
        {{"a.mkv", "--snap"}, "reelcard-cli render: --snap needs a rule: nearest or outward."},
        {{"a.mkv", "--snap", "Outward"}, "reelcard-cli render: --snap takes nearest or outward, not \"Outward\"."},
        {{"a.mkv", "--mute-words"}, "reelcard-cli render: --mute-words needs a word list file."},
        {{"a.mkv", "--mute-words", "w.txt", "--subtitle-track", "eng"},
         "reelcard-cli render: --subtitle-track needs a stream number, as ffprobe numbers the streams."},
        {{"a.mkv", "--mute-words", "w.txt", "--subtitle-track", "-1"},
         "reelcard-cli render: --subtitle-track needs a stream number, as ffprobe numbers the streams."},
        {{"a.mkv", "--mask-words"}, "reelcard-cli render: --subtitle-track and --mask-words go with --mute-words FILE."},
        {{"a.mkv", "--subtitle-track", "2"}, "reelcard-cli render: --subtitle-track and --mask-words go with --mute-words FILE."},
    };
    for (const Case& c : refusals) EXPECT_EQ(parse_render_options(c.words).error(), c.message);

    EXPECT_EQ(default_container("C:\\Movies\\clip.MOV"), "mp4");
    EXPECT_EQ(default_container("/m/film.ts"), "mkv");
    EXPECT_EQ(default_container("/m/film.mp4", std::string("/out/film.MKV")), "mkv");
    EXPECT_EQ(default_container("/m/film.mkv", std::string("film.m4v")), "mp4");
    EXPECT_EQ(default_container("/m/film.mov", std::string("film.edited")), "mp4");
    EXPECT_EQ(default_container("/m/film.mkv", std::nullopt), "mkv");
    EXPECT_EQ(default_output("C:\\Movies\\movie.mkv", " (edited)", "mkv"), "C:\\Movies\\movie (edited).mkv");
    EXPECT_EQ(default_output("movie.mp4", " (edited)", "mp4"), "movie (edited).mp4");
    EXPECT_EQ(default_edit_list("/m/film.v2.mkv", ""), "/m/film.v2.csv");
    EXPECT_EQ(default_edit_list("/m/film.mkv", "txt"), "/m/film.txt");
    // The lists looked for beside the movie, in order; a setting that names one of the other
    // players' extensions does not look twice.
    EXPECT_EQ(edit_list_candidates("/m/film.mkv", ""), (std::vector<std::string>{"/m/film.csv", "/m/film.edl", "/m/film.mcf"}));
    EXPECT_EQ(edit_list_candidates("C:\\m\\film.mp4", "txt"),
              (std::vector<std::string>{"C:\\m\\film.txt", "C:\\m\\film.edl", "C:\\m\\film.mcf"}));
    EXPECT_EQ(edit_list_candidates("film.mkv", "edl"), (std::vector<std::string>{"film.edl", "film.mcf"}));
}

TEST(CliOptions, TheWordsOptions) {
    auto options = parse_render_options({"movie.mkv", "--mute-words", "words.txt", "--subtitle-track", "4", "--mask-words"});
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_EQ(options->mute_words, "words.txt");
    EXPECT_EQ(options->subtitle_track, 4);
    EXPECT_TRUE(options->mask_words);
    EXPECT_EQ(options->edit_list, std::nullopt);

    // The track searched: the asked stream when it is text, else the first English text
    // track, else the first text track.
    auto stream = [](std::size_t index, const char* codec, std::optional<std::string> language, bool text) {
        SubtitleStream s;
        s.index = index;
        s.codec = codec;
        s.language = language;
        s.text = text;
        return s;
    };
    MediaInfo movie;
    movie.subtitles = {stream(2, "hdmv_pgs_subtitle", "eng", false), stream(3, "ass", "fre", true), stream(4, "subrip", "ENG", true),
                       stream(5, "subrip", std::nullopt, true)};
    EXPECT_EQ(text_track_for_words(movie, std::nullopt, "m.mkv")->index, 4u);
    EXPECT_EQ(text_track_for_words(movie, 5, "m.mkv")->index, 5u);
    EXPECT_EQ(text_track_for_words(movie, 2, "m.mkv").error(),
              "reelcard-cli render: stream 2 of m.mkv is not a text subtitle track. Its text subtitle tracks: 3 (fre, ass), "
              "4 (ENG, subrip), 5 (und, subrip).");
    movie.subtitles.erase(movie.subtitles.begin() + 2);
    EXPECT_EQ(text_track_for_words(movie, std::nullopt, "m.mkv")->index, 3u);
    movie.subtitles = {stream(2, "dvd_subtitle", "eng", false)};
    EXPECT_EQ(text_track_for_words(movie, std::nullopt, "m.mkv").error(), "m.mkv has no text subtitles, so there are no words to find in them.");
    EXPECT_EQ(text_track_for_words(movie, 2, "m.mkv").error(), "m.mkv has no text subtitles, so there are no words to find in them.");
}

TEST(CliOptions, AppliedTable) {
    // The list as loaded, and what the core reports: each stage's edits together (mutes, then
    // cards over the picture, then cuts), and one edit that is not in the list.
    std::vector<Edit> list(5);
    const char* ids[] = {"cut1", "off", "over", "mute", "card"};
    for (std::size_t i = 0; i < list.size(); ++i) list[i].id = ids[i];
    const std::vector<AppliedEdit> applied = {
        {"mute", EditKind::Mute, 40.25, 45.5, 40.25, 45.5, std::nullopt},
        {"over", EditKind::TextOverVideo, 13.2, 16.8, 13.2, 16.8, 3.6},
        {"card", EditKind::Replace, 50, 3725.25, 49.96, 3725, 8},
        {"cut1", EditKind::Remove, 1.9, 4.1, 2, 4, std::nullopt},
        {"gone", EditKind::Remove, 13.2, 14, 13, 14, std::nullopt},
    };
    EXPECT_EQ(applied_table(applied, list), (std::vector<std::string>{
                                                "#  Edit                         You asked for                Actual cut                   Card",
                                                "1  Cut it out                   00:00:01.900 – 00:00:04.100  00:00:02.000 – 00:00:04.000  —",
                                                "3  Show a card, keep the sound  00:00:13.200 – 00:00:16.800  00:00:13.200 – 00:00:16.800  3.6 s",
                                                "—  Cut it out                   00:00:13.200 – 00:00:14.000  00:00:13.000 – 00:00:14.000  —",
                                                "4  Mute the sound               00:00:40.250 – 00:00:45.500  00:00:40.250 – 00:00:45.500  —",
                                                "5  Cut it out, show a card      00:00:50.000 – 01:02:05.250  00:00:49.960 – 01:02:05.000  8.0 s",
                                            }));
}

TEST(Cli, RenderFromTheSavedEditList) {
    TempDir dir;
    fs::copy_file(test_media("full.mkv"), dir / "movie.mkv");
    write_file(dir / "movie.csv",
               "start,end,action,text,card_seconds,enabled\r\n"
               "00:00:01.900,00:00:04.100,remove,-,-,yes\r\n"
               "00:00:05.900,00:00:08.100,replace,\"A card, with a comma\",3,yes\r\n"
               "00:00:09.000,00:00:09.500,mute,-,-,no\r\n");
    CliRun run = run_cli(dir.path(), {"render", "movie.mkv", "--mp4"});
    ASSERT_EQ(run.status, 0) << run.err;
    // In time order, numbered as in the list, asked-for times to the millisecond.
    EXPECT_NE(run.out.find("#  Edit                     You asked for                Actual cut                   Card\n"
                           "1  Cut it out               00:00:01.900 – 00:00:04.100  00:00:02.000 – 00:00:04.000  —\n"
                           "2  Cut it out, show a card  00:00:05.900 – 00:00:08.100  00:00:06.000 – 00:00:08.000  3.0 s\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("The edited movie is 00:00:09 long: movie (edited).mp4"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("100% · Done"), std::string::npos) << run.err;
    EXPECT_EQ(decode_errors(dir / "movie (edited).mp4"), "");
    EXPECT_FALSE(work_folder_in(dir.path()));
}

TEST(Cli, ExitStatus) {
    TempDir dir;
    fs::copy_file(test_media("noaudio.mkv"), dir / "movie.mkv");
    write_file(dir / "bad.csv", "start,end,action\nabc,def,cut\n");
    write_file(dir / "everything.csv", "0,3,cut\n3,7,cut\n");
    // Written by hand: other column order, other action words, a skipped line.
    write_file(dir / "by-hand.csv", "Action, From, To\ncut, 0:01.9, 0:04.1\nsilence,5,6\nfrobnicate,7,8\n");
    write_file(dir / "file-not-folder", "x");
    // The core's refusals name an edit by its place in the list (disabled edits count) and its times.
    write_file(dir / "overlap.csv", "0.5,0.8,cut,-,-,no\n1,3,cut\n2,4,mute\n");
    write_file(dir / "past-end.csv", "1,2,cut\n10,12,cut\n");
    write_file(dir / "blank-card.csv", "1,2,cut\n3,4,replace,,2\n");
    // Lists of other players: read against the movie, which must be there to be read.
    write_file(dir / "cuts.edl", "1 2 0\n");
    write_file(dir / "markers.edl", "5 5 2\n");
    write_file(dir / "frames.edl", "#50 #100 0\n");
    fs::copy_file(test_media("kinds-audio.mka"), dir / "sound.mka");
    // Words to find in the subtitles; the movie above has none, this one has two text tracks.
    write_file(dir / "words.txt", "damn*\n");
    write_file(dir / "zebra.txt", "zebra\n");
    write_file(dir / "comments.txt", "# nothing yet\n\n");
    fs::copy_file(test_media("full.mkv"), dir / "subtitled.mkv");
    struct Case {
        QStringList args;
        int status;
        std::string message;
    } cases[] = {
        {{"render"}, 2, "reelcard-cli render: name the movie to edit."},
        {{"render", "movie.mkv"}, 2,
         "reelcard-cli render: there is no edit list at movie.csv. Save one from the editor, put a Kodi or MPlayer list "
         "(movie.edl) or a Movie Content Filter (movie.mcf) beside the movie, or name a list on the command line."},
        {{"render", "movie.mkv", "bad.csv"}, 1, "bad.csv: Line 2: could not read start/end/action."},
        {{"render", "movie.mkv", "everything.csv"}, 1, "Everything would be removed; nothing left to write."},
        {{"render", "movie.mkv", "overlap.csv"}, 1,
         "\nEdit 2 (00:00:01.000 – 00:00:03.000) and edit 3 (00:00:02.000 – 00:00:04.000) overlap.\n"},
        {{"render", "movie.mkv", "past-end.csv"}, 1,
         "\nEdit 2 (00:00:10.000 – 00:00:12.000) starts at or after the end of the movie (00:00:06.000).\n"},
        {{"render", "movie.mkv", "blank-card.csv"}, 1, "\nEdit 2 (00:00:03.000 – 00:00:04.000) shows a card but has no text for it.\n"},
        {{"frobnicate"}, 2, "reelcard-cli: unknown subcommand \"frobnicate\"."},
        {{"render", "missing.mkv", "everything.csv"}, 1, "missing.mkv: No such file or directory"},
        {{"render", "missing.mkv", "cuts.edl"}, 1, "Reelcard cannot find the file \u201cmissing.mkv\u201d."},
        {{"render", "movie.mkv", "missing.edl"}, 2, "reelcard-cli render: there is no edit list at missing.edl. Check its name and folder."},
        {{"render", "movie.mkv", "markers.edl"}, 1,
         "markers.edl: Line 1: a scene marker (action 2) marks a moment, not a stretch to cut or mute.\n"
         "Nothing could be loaded from markers.edl."},
        // A movie without pictures has no frame rate to count frames by.
        {{"render", "sound.mka", "frames.edl"}, 1,
         "frames.edl: Line 1: #50 is a frame number, and the frame rate of this movie is not known; write the time in seconds "
         "instead.\nNothing could be loaded from frames.edl."},
        {{"render", "movie.mkv", "by-hand.csv", "-o", "file-not-folder/out.mkv"}, 1,
         "cannot create output folder: Not a directory (os error 20)"},
        {{"render", "movie.mkv", "--mute-words", "words.txt"}, 1, "movie.mkv has no text subtitles, so there are no words to find in them.\n"},
        {{"render", "movie.mkv", "by-hand.csv", "--mute-words", "missing.txt"}, 2,
         "reelcard-cli render: the word list cannot be read: missing.txt: No such file or directory (os error 2)\n"},
        {{"render", "movie.mkv", "by-hand.csv", "--mute-words", "comments.txt"}, 2,
         "reelcard-cli render: comments.txt holds no words to find. Write one word or phrase a line; lines that begin with # are "
         "skipped.\n"},
        {{"render", "subtitled.mkv", "--mute-words", "words.txt", "--subtitle-track", "5"}, 2,
         "reelcard-cli render: stream 5 of subtitled.mkv is not a text subtitle track. Its text subtitle tracks: 3 (eng, subrip), "
         "4 (fre, ass).\n"},
        {{"render", "subtitled.mkv", "--mute-words", "zebra.txt"}, 1,
         "Subtitle track 3 (eng, subrip): no cue says the words.\nThere is nothing to make: no edit list, and no cue says the words.\n"},
    };
    for (const Case& c : cases) {
        CliRun run = run_cli(dir.path(), c.args);
        EXPECT_EQ(run.status, c.status) << c.args.join(' ').toStdString() << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(work_folder_in(dir.path()));

    // A hand-written list renders, reporting its skipped line.
    CliRun by_hand = run_cli(dir.path(), {"render", "movie.mkv", "by-hand.csv", "-o", "by-hand.mkv"});
    EXPECT_EQ(by_hand.status, 0) << by_hand.err;
    EXPECT_NE(by_hand.err.find("by-hand.csv: Line 4: could not read start/end/action."), std::string::npos) << by_hand.err;
    // Its mute (row 2) is dropped, as the movie has no sound.
    EXPECT_NE(by_hand.out.find("#  Edit        You asked for                Actual cut                   Card\n"
                               "1  Cut it out  00:00:01.900 – 00:00:04.100  00:00:02.000 – 00:00:04.000  —\n"
                               "Warning: "),
              std::string::npos)
        << by_hand.out;

    // Without the outside programs.
    fs::create_directories(dir / "empty-bin");
    CliRun no_tools = run_cli(dir.path(), {"render", "movie.mkv", "by-hand.csv"}, nullptr, QString::fromStdString((dir / "empty-bin").string()));
    EXPECT_EQ(no_tools.status, 1);
    EXPECT_NE(no_tools.err.find("ffmpeg was not found. Install it or set its location in Settings."), std::string::npos) << no_tools.err;
    EXPECT_FALSE(work_folder_in(dir.path()));
}

// The rule for the cut points comes from --snap, else from the setting; the table and the
// line under it say where the cuts went.
TEST(Cli, SnapRuleFromTheFlagOrTheSetting) {
    TempDir dir;
    // 6 s, keyframes at 0, 2 and 4 s. Nearest, 1.1 to 3.1 s is cut at 2 and 4 s; outward at 0 and 4 s.
    fs::copy_file(test_media("noaudio.mkv"), dir / "movie.mkv");
    write_file(dir / "movie.csv", "00:00:01.100,00:00:03.100,remove\n");
    const fs::path settings = dir / "config" / "org.reelcard.Reelcard" / "settings.json";
    fs::create_directories(settings.parent_path());
    const std::string nearest_row = "1  Cut it out  00:00:01.100 – 00:00:03.100  00:00:02.000 – 00:00:04.000  —\n"
                                    "Cuts were moved to the nearest keyframes, so a little of what you marked may stay in.\n";
    const std::string outward_row = "1  Cut it out  00:00:01.100 – 00:00:03.100  00:00:00.000 – 00:00:04.000  —\n"
                                    "Cuts were moved outward to keyframes, so nothing you marked stays in.\n";
    struct Case {
        const char* why;
        std::string settings;  // the settings file; empty: none
        QStringList args;
        std::string row;
        std::string length;
    } cases[] = {
        {"by default, nearest", "", {"render", "movie.mkv", "-o", "a.mkv"}, nearest_row, "00:00:04"},
        {"--snap outward", "", {"render", "movie.mkv", "-o", "b.mkv", "--snap", "outward"}, outward_row, "00:00:02"},
        {"the setting on", R"({"snap":"outward"})", {"render", "movie.mkv", "-o", "c.mkv"}, outward_row, "00:00:02"},
        {"--snap nearest over the setting", R"({"snap":"outward"})", {"render", "movie.mkv", "--snap", "nearest", "-o", "d.mkv"},
         nearest_row, "00:00:04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.settings.empty()) fs::remove(settings);
        else write_file(settings, c.settings);
        const CliRun run = run_cli(dir.path(), c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.row), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("The edited movie is " + c.length + " long"), std::string::npos) << run.out;
    }

    const CliRun bad = run_cli(dir.path(), {"render", "movie.mkv", "--snap", "sideways"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("reelcard-cli render: --snap takes nearest or outward, not \"sideways\".\n\nUsage:", 0), 0u) << bad.err;
    EXPECT_FALSE(fs::exists(dir / "movie (edited).mkv"));

    // The help names the flag.
    const CliRun help = run_cli(dir.path(), {"--help"});
    EXPECT_NE(help.out.find("[--snap RULE]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--snap outward"), std::string::npos) << help.out;
}

TEST(Cli, InterruptStopsTheRenderAndLeavesNothing) {
    TempDir dir;
    fs::copy_file(test_media("long.mkv"), dir / "movie.mkv");
    write_file(dir / "movie.csv", "10,12,replace,One,60\n30,32,replace,Two,60\n");
    // ffmpeg as it is, except that a card's encoder reports one progress block and then works
    // on until it is stopped (or gives up, unstopped, after two minutes).
    const fs::path ffmpeg = write_script(dir / "ffmpeg", "case \"$*\" in\n"
                                                         "  *color=c=black*) ;;\n"
                                                         "  *) exec " + tool_path("ffmpeg") + " \"$@\" ;;\n"
                                                         "esac\n"
                                                         "printf 'frame=750\\nfps=25.00\\nstream_0_0_q=28.0\\nbitrate=N/A\\n"
                                                         "total_size=4096\\nout_time_us=30000000\\nout_time=00:00:30.000000\\n"
                                                         "dup_frames=0\\ndrop_frames=0\\nspeed=1x\\nprogress=continue\\n'\n"
                                                         "sleep 120\n");
    fs::create_directories(dir / "config" / "org.reelcard.Reelcard");
    write_file(dir / "config" / "org.reelcard.Reelcard" / "settings.json",
               R"({"tools":{"ffmpeg":")" + ffmpeg.string() + R"(","ffprobe":")" + tool_path("ffprobe") + R"(","mkvmerge":")" + tool_path("mkvmerge") + R"("}})");
    bool interrupted = false;
    std::string seen;  // the error output read while waiting; the rest comes with the run
    CliRun run = run_cli(dir.path(), {"render", "movie.mkv"}, [&](QProcess& cli) {
        // The first line of the cards stage is its start; the next one comes from the card's
        // encoder, which is then running and registered to be stopped.
        auto card_lines = [&] {
            std::size_t count = 0;
            for (std::size_t at = 0; (at = seen.find("· Rendering title cards", at)) != std::string::npos; ++at) ++count;
            return count;
        };
        while (card_lines() < 2 && cli.state() == QProcess::Running) {
            cli.waitForReadyRead(1000);
            seen += cli.readAllStandardError().toStdString();
        }
        interrupted = cli.state() == QProcess::Running && ::kill(static_cast<pid_t>(cli.processId()), SIGINT) == 0;
    });
    ASSERT_TRUE(interrupted) << seen << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(seen.find("71% · Rendering title cards"), std::string::npos) << seen;
    EXPECT_EQ(run.err, "ffmpeg exited with signal: 9 (SIGKILL)\n\n");
    EXPECT_FALSE(fs::exists(dir / "movie (edited).mkv"));
    EXPECT_FALSE(work_folder_in(dir.path()));
}

// Lists of other players render as the program's own do: an EDL found beside the movie, and a
// Movie Content Filter named on the command line whose span is stretched onto the movie.
TEST(Cli, RenderFromListsOfOtherPlayers) {
    struct Stretch {
        double from, to;  // seconds of the output
    };
    struct Case {
        std::string what;
        std::string list_name, list;
        QStringList args;
        std::string output;
        std::string skipped;  // the line reported on standard error
        Stretch silent;
        std::vector<Stretch> heard;
        std::optional<double> card_at;  // a card over the picture there, and the picture elsewhere
    } cases[] = {
        {"an EDL beside the movie, with frame numbers, the clock form and a scene marker", "movie.edl",
         "# Cuts for the test movie: frame numbers at 25 fps, then the clock form of Kodi\n"
         "#50 #100 0\n"
         "00:00:06.500 00:00:07.500 1\n"
         "5 5 2\n",
         {"render", "movie.mkv"}, "movie (edited).mkv",
         "movie.edl: Line 4: a scene marker (action 2) marks a moment, not a stretch to cut or mute.\n",
         // Cut at the keyframes 2 and 4; the mute from 6.5 to 7.5 then lies 2 s earlier.
         {4.6, 5.4}, {{3.0, 3.9}, {5.7, 6.5}}, std::nullopt},
        {"a Movie Content Filter made for a copy twice as long whose film starts at 5 s", "filter.mcf",
         "WEBVTT Movie Content Filter 1.1.0\n"
         "\n"
         "NOTE\n"
         "START 00:00:05.000\n"
         "END 00:00:25.000\n"
         "\n"
         "00:00:01.000 --> 00:00:04.000\n"
         "gore=high\n"
         "\n"
         "00:00:09.000 --> 00:00:13.000\n"
         "violence=high\n"
         "\n"
         "00:00:14.000 --> 00:00:16.000\n"
         "language=medium=audio\n"
         "\n"
         "00:00:17.000 --> 00:00:21.000\n"
         "nudity=low=video\n",
         {"render", "movie.mkv", "filter.mcf", "-o", "filtered.mkv"}, "filtered.mkv",
         "filter.mcf: Line 7: this cue lies outside START to END, the stretch of the movie the list covers.\n",
         // Halved and moved 5 s earlier: a cut of 2 to 4 s, a mute of 4.5 to 5.5 s and a card
         // from 6 to 8 s, each a few milliseconds later as the movie is a little over 10 s
         // long; after the cut, the mute lies 2 s earlier, and so does the card.
         {2.6, 3.4}, {{1.0, 1.9}, {3.7, 5.9}}, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::copy_file(test_media("full.mkv"), dir / "movie.mkv");
        write_file(dir / c.list_name, c.list);
        const CliRun run = run_cli(dir.path(), c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.skipped), std::string::npos) << run.err;

        // Two seconds shorter; both sound tracks silent where the list mutes, and only there.
        auto source = probe_file(tool_path("ffprobe"), (dir / "movie.mkv").string());
        auto output = probe_file(tool_path("ffprobe"), (dir / c.output).string());
        ASSERT_TRUE(source.ok() && output.ok()) << run.out;
        EXPECT_NEAR(output->duration, source->duration - 2, 0.05);
        ASSERT_EQ(output->audio.size(), 2u);
        for (int stream = 0; stream < 2; ++stream) {
            EXPECT_LT(audio_peak_db(dir / c.output, stream, c.silent.from, c.silent.to), -80) << "audio stream " << stream;
            for (const Stretch& heard : c.heard)
                EXPECT_GT(audio_peak_db(dir / c.output, stream, heard.from, heard.to), -30)
                    << "audio stream " << stream << " at " << heard.from << " s";
        }
        if (c.card_at) {
            // The card is a black screen with a line of text; the test picture is far brighter.
            EXPECT_LT(frame_brightness(dir / c.output, *c.card_at).mean, 20);
            EXPECT_GT(frame_brightness(dir / c.output, 1.0).mean, 80);
            EXPECT_GT(frame_brightness(dir / c.output, 6.5).mean, 80);
        }
        EXPECT_EQ(decode_errors(dir / c.output), "");
    }
}

// The words of a word list muted where the subtitles say them, and written as *** in the
// edited movie's subtitles; a picture subtitle track is kept as it was.
TEST(Cli, MutesAndMasksTheWordsTheSubtitlesSay) {
    TempDir dir;
    // 8 s of picture, a steady tone, and an English SRT track: two cues that touch say the
    // words from 2.5 to 4.2 s, a phrase across two lines from 5.5 to 6.5 s. The sound starts
    // later by the AAC encoder's priming, so that the muxer need not move every stream.
    write_file(dir / "subs.srt",
               "1\n00:00:01,000 --> 00:00:02,000\nHello there.\n\n"
               "2\n00:00:02,500 --> 00:00:03,500\nOh, damn it!\n\n"
               "3\n00:00:03,500 --> 00:00:04,200\n<i>Damned</i> door.\n\n"
               "4\n00:00:05,500 --> 00:00:06,500\nOh my\ngod.\n\n"
               "5\n00:00:07,000 --> 00:00:07,800\nGoodbye.\n\n");
    auto made = run_tool(tool_path("ffmpeg"),
                         {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=8", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8", "-i", (dir / "subs.srt").string(), "-map", "0",
                          "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a",
                          "aac", "-af", "asetpts=PTS+1024/SR/TB", "-c:s", "srt", "-metadata:s:s:0", "language=eng", (dir / "movie.mkv").string()});
    ASSERT_TRUE(made.ok()) << made.error();
    write_file(dir / "words.txt", "# what to mute\ndamn*\r\noh my god\n");

    struct Stretch {
        double from, to;
    };
    auto expect_sound = [&](const fs::path& file, std::vector<Stretch> silent, std::vector<Stretch> heard) {
        for (const Stretch& s : silent) EXPECT_LT(audio_peak_db(file, 0, s.from, s.to), -80) << file << " from " << s.from;
        for (const Stretch& s : heard) EXPECT_GT(audio_peak_db(file, 0, s.from, s.to), -30) << file << " from " << s.from;
    };
    auto subtitles_of = [](const fs::path& file, int track) {
        auto text = run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", file.string(), "-map", "0:s:" + std::to_string(track), "-f",
                                                 track == 0 ? "srt" : "ass", "-"});
        std::string lines = text ? *text : text.error();
        lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
        return lines;
    };

    // No list beside the movie: the mutes alone, the subtitles as they were.
    CliRun run = run_cli(dir.path(), {"render", "movie.mkv", "--mute-words", "words.txt", "-o", "muted.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Subtitle track 2 (eng, subrip): 3 cues say the words. Added 2 mute edits.\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("1  Mute the sound  00:00:02.500 – 00:00:04.200  00:00:02.500 – 00:00:04.200  —\n"
                           "2  Mute the sound  00:00:05.500 – 00:00:06.500  00:00:05.500 – 00:00:06.500  —\n"),
              std::string::npos)
        << run.out;
    expect_sound(dir / "muted.mkv", {{2.6, 4.1}, {5.6, 6.4}}, {{0.5, 2.4}, {4.4, 5.4}, {6.7, 7.8}});
    EXPECT_NE(subtitles_of(dir / "muted.mkv", 0).find("Oh, damn it!"), std::string::npos);

    // With the list beside it, whose mute touches the first stretch, and the words masked.
    write_file(dir / "movie.csv", "start,end,action\n00:00:04.200,00:00:05.000,mute\n");
    run = run_cli(dir.path(), {"render", "movie.mkv", "--mute-words", "words.txt", "--mask-words", "--subtitle-track", "2", "-o", "masked.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("3 cues say the words. Added 1 mute edit and made 1 longer.\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("1  Mute the sound  00:00:02.500 – 00:00:05.000"), std::string::npos) << run.out;
    expect_sound(dir / "masked.mkv", {{2.6, 4.9}, {5.6, 6.4}}, {{0.5, 2.4}, {6.7, 7.8}});
    const std::string masked = subtitles_of(dir / "masked.mkv", 0);
    for (const char* shown : {"Hello there.", "Oh, *** it!", "<i>***</i> door.", "*** ***\n***.", "00:00:05,500 --> 00:00:06,500"})
        EXPECT_NE(masked.find(shown), std::string::npos) << shown << " in\n" << masked;
    for (const char* hidden : {"damn", "Damned", "god"}) EXPECT_EQ(masked.find(hidden), std::string::npos) << hidden << " in\n" << masked;
    // The masked track takes the place of the source's: no unmasked copy comes in beside it.
    auto masked_probe = probe_file(tool_path("ffprobe"), (dir / "masked.mkv").string());
    ASSERT_TRUE(masked_probe.ok()) << masked_probe.error();
    EXPECT_EQ(masked_probe->subtitles.size(), 1u);
    EXPECT_EQ(decode_errors(dir / "masked.mkv"), "");

    // A movie with an SRT, an ASS and a picture track: every text track is masked, the
    // picture track stays, and the chapters with it.
    fs::copy_file(test_media("full.mkv"), dir / "full.mkv");
    write_file(dir / "french.txt", "deux\nwelcome\n");
    run = run_cli(dir.path(), {"render", "full.mkv", "--mute-words", "french.txt", "--mask-words", "-o", "full-masked.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto output = probe_file(tool_path("ffprobe"), (dir / "full-masked.mkv").string());
    ASSERT_TRUE(output.ok()) << output.error();
    std::vector<std::string> codecs;
    for (const SubtitleStream& stream : output->subtitles) codecs.push_back(stream.codec + " " + stream.language.value_or("und"));
    EXPECT_EQ(codecs, (std::vector<std::string>{"subrip eng", "ass fre", "dvd_subtitle spa"}));
    EXPECT_EQ(output->chapters.size(), 3u);
    // ffprobe shows a file's first edition of chapters only; mkvextract shows them all, and the
    // source's chapters must be there once.
    auto chapters = run_tool(tool_path("mkvextract"), {(dir / "full-masked.mkv").string(), "chapters", "-"});
    ASSERT_TRUE(chapters.ok()) << chapters.error();
    auto count_of = [&](const std::string& tag) {
        std::size_t count = 0;
        for (auto at = chapters->find(tag); at != std::string::npos; at = chapters->find(tag, at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(count_of("<EditionEntry>"), 1u) << *chapters;
    EXPECT_EQ(count_of("<ChapterAtom>"), 3u) << *chapters;
    EXPECT_NE(subtitles_of(dir / "full-masked.mkv", 0).find("Hello, and ***."), std::string::npos);
    EXPECT_NE(subtitles_of(dir / "full-masked.mkv", 1).find("{\\i1}Un, ***, trois{\\i0}"), std::string::npos);
    EXPECT_FALSE(work_folder_in(dir.path()));
}
