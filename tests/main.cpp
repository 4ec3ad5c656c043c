// The C++ tests run inside a Qt application, since the dispatcher and the runners use its
// event loop.
//
// With REELCARD_TOOLSET set to a folder made by tests/toolset/make-toolset.sh, the tests run
// with that folder's ffmpeg, ffprobe and mkvmerge first on PATH and the test movies made with
// them; where the folder could not be made, every test is skipped with the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>

namespace {

constexpr int skipped = 77;  // CTest's SKIP_RETURN_CODE of these tests

// Puts the tool set's programs first on PATH; false (with the reason printed) where it is not there.
bool use_toolset(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder / "ready")) {
        std::ifstream reason_file(folder / "unavailable");
        std::string reason;
        std::getline(reason_file, reason);
        std::printf("Skipped: the tool set in %s is not ready (%s).\n", folder.c_str(),
                    reason.empty() ? "tests/toolset/make-toolset.sh has not made it" : reason.c_str());
        return false;
    }
    const char* path = std::getenv("PATH");
    const std::string tools = (folder / "bin").string() + (path && *path ? ":" + std::string(path) : "");
    ::setenv("PATH", tools.c_str(), 1);
    // The movies made with these tools, not with the system's (their lengths, priming and
    // time stamps differ, and the faults a tool set shows are often in them).
    ::setenv("REELCARD_TEST_MEDIA", REELCARD_TOOLSET_MEDIA_DIR, 0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* toolset = std::getenv("REELCARD_TOOLSET");
    if (toolset && *toolset && !::testing::GTEST_FLAG(list_tests) && !use_toolset(toolset)) return skipped;
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
