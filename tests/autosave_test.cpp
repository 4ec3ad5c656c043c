// The copies of unsaved edit lists in the user's data folder.
#include <gtest/gtest.h>

#include <QDir>

#include "autosave.h"
#include "test_support.h"

using namespace reelcard;
using reelcard::testing::TempDir;
using reelcard::testing::write_file;

// The name is how a copy is found again, so two spellings of one path must give equal names, and
// different movies different ones. The relative case is joined to the current folder at run time,
// so it holds wherever the test is started.
TEST(UnsavedCopies, OneNamePerMovieHoweverItsPathIsSpelled) {
    const std::string here = QDir::currentPath().toStdString();
    struct Case {
        const char* why;
        std::string a, b;
        bool same;
    } cases[] = {
        {"the same path", "/films/a.mkv", "/films/a.mkv", true},
        {"a dot folder and a step back", "/films/./x/../a.mkv", "/films/a.mkv", true},
        {"doubled separators", "/films//a.mkv", "/films/a.mkv", true},
        {"relative to the working folder", "a.mkv", here + "/a.mkv", true},
        {"another movie in the folder", "/films/a.mkv", "/films/b.mkv", false},
        {"the same name in another folder", "/films/a.mkv", "/other/a.mkv", false},
        {"another extension", "/films/a.mkv", "/films/a.mp4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string a = unsaved_copy_name(c.a), b = unsaved_copy_name(c.b);
        EXPECT_EQ(a == b, c.same) << a << " " << b;
        // Any movie name, however odd, makes a plain file name.
        EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), 32u) << a;
        EXPECT_EQ(a.substr(32), ".json");
    }
}

// The steps share one folder and depend on their order: nothing there, two writes for the same
// movie, a read, a removal, a second removal.
TEST(UnsavedCopies, WrittenReadReplacedAndRemoved) {
    TempDir dir;
    const auto folder = dir / "data" / "unsaved";  // made on the first write
    const std::string movie = "/films/Ünïcode, \"quoted\".mkv";

    // Having no copy, or no folder yet, is a success holding an empty optional, so a caller can
    // tell it from a copy that cannot be read.
    auto none = read_unsaved_copy(folder, movie);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(write_unsaved_copy(folder, {movie, "/films/list.csv", "start,end\r\nfirst\r\n", "2026-01-01T10:00:00.000Z"}).ok());
    // This write differs from the first in its list, edits and time; dropping the list shows that
    // no field of the older copy survives.
    ASSERT_TRUE(write_unsaved_copy(folder, {movie, std::nullopt, "start,end\r\nsecond\r\n", "2026-01-01T10:00:05.000Z"}).ok());
    auto read = read_unsaved_copy(folder, movie);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->movie, movie);
    EXPECT_EQ((*read)->list, std::nullopt);
    EXPECT_EQ((*read)->edits, "start,end\r\nsecond\r\n");
    EXPECT_EQ((*read)->saved_at, "2026-01-01T10:00:05.000Z");
    // The second write replaced the first; no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    ASSERT_TRUE(remove_unsaved_copy(folder, movie).ok());
    auto gone = read_unsaved_copy(folder, movie);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
    EXPECT_TRUE(remove_unsaved_copy(folder, movie).ok()) << "removing what is not there";
}

TEST(UnsavedCopies, ListedNewestFirstPastADamagedOne) {
    TempDir dir;
    ASSERT_TRUE(write_unsaved_copy(dir.path(), {"/films/old.mkv", std::nullopt, "a", "2026-01-01T09:00:00.000Z"}).ok());
    ASSERT_TRUE(write_unsaved_copy(dir.path(), {"/films/new.mkv", "/films/new.csv", "b", "2026-01-02T09:00:00.000Z"}).ok());
    // JSON cut short, stored under the name this movie maps to, so that the read by movie path
    // further down reaches exactly this file.
    write_file(dir / unsaved_copy_name("/films/damaged.mkv"), "{\"movie\": ");
    write_file(dir / "notes.txt", "not a copy");

    // The damaged copy and the foreign file are passed over without failing the listing. The newer
    // copy was written last but must come first.
    const auto copies = list_unsaved_copies(dir.path());
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].movie, "/films/new.mkv");
    EXPECT_EQ(copies[0].list, std::optional<std::string>("/films/new.csv"));
    EXPECT_EQ(copies[1].movie, "/films/old.mkv");

    auto damaged = read_unsaved_copy(dir.path(), "/films/damaged.mkv");
    ASSERT_FALSE(damaged.ok());
    // Searching backwards from position 0 tests for a prefix: the message must begin with the
    // file's path, and the wording after it is left open.
    EXPECT_EQ(damaged.error().rfind((dir / unsaved_copy_name("/films/damaged.mkv")).string() + ": ", 0), 0u) << damaged.error();

    EXPECT_TRUE(list_unsaved_copies(dir / "never-made").empty());
}
