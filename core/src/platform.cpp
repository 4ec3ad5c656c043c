/*
 * Wraps what differs between Windows and POSIX systems: path text, settings location, default
 * fonts and ending a process with its children. The settings and font lookups take the platform as
 * an argument, and thin wrappers supply the running one. Lookups that find nothing return an empty
 * optional instead of failing.
 */
#include "platform.h"

#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <QProcess>
#include <QStringList>
#else
#include <signal.h>
#endif

namespace reelcard {

EnvLookup system_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        // The value is copied because later changes to the environment can overwrite getenv's
        // buffer. A variable set to nothing gives an empty string, not an absent value.
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::filesystem::path path_from_utf8(const std::string& text) {
    // The char8_t string makes the path read the bytes as UTF-8; plain char would be read in the
    // local code page on Windows.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
    // POSIX paths are bytes; make sure what we hand out is valid UTF-8.
    return to_lossy_utf8(path.native());
#endif
}

std::string system_error_text(const std::error_code& error) {
    // For errno 2 on Linux this gives "No such file or directory (os error 2)".
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string system_error_text(int errno_value) {
    return system_error_text(std::error_code(errno_value, std::generic_category()));
}

std::optional<std::filesystem::path> settings_folder(Platform platform, const EnvLookup& env,
                                                      const std::optional<std::filesystem::path>& roaming_app_data) {
    if (platform == Platform::Windows) {
        if (!roaming_app_data || roaming_app_data->empty()) return std::nullopt;
        return *roaming_app_data / application_id;
    }
    // XDG_CONFIG_HOME goes before HOME, and an empty variable counts as unset, since it would
    // otherwise give a path relative to the current folder.
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty())
        return path_from_utf8(*xdg) / application_id;
    if (auto home = env("HOME"); home && !home->empty())
        return path_from_utf8(*home) / ".config" / application_id;
    return std::nullopt;
}

std::filesystem::path settings_file_path() {
    std::optional<std::filesystem::path> roaming;
#ifdef _WIN32
    if (auto appdata = system_environment()("APPDATA")) roaming = path_from_utf8(*appdata);
#endif
    auto folder = settings_folder(this_platform, system_environment(), roaming);
    // Without a settings folder the file is looked for in the current directory.
    return folder ? *folder / "settings.json" : std::filesystem::path("settings.json");
}

// The order is the preference, as default_font_path takes the first file that exists.
std::vector<std::filesystem::path> default_font_candidates(Platform platform) {
    if (platform == Platform::Windows)
        return {"C:/Windows/Fonts/arial.ttf", "C:/Windows/Fonts/segoeui.ttf", "C:/Windows/Fonts/calibri.ttf"};
    return {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/System/Library/Fonts/Supplemental/Arial.ttf",
    };
}

bool is_existing_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    // Anything that exists and is not a directory counts, with symbolic links followed. A status
    // that cannot be read counts as absent.
    if (error || !std::filesystem::exists(status)) return false;
    return !std::filesystem::is_directory(status);
}

std::optional<std::filesystem::path> default_font_path() {
    for (const auto& candidate : default_font_candidates(this_platform))
        if (is_existing_regular_file(candidate)) return candidate;
    return std::nullopt;
}

void kill_process_tree(std::uint32_t pid) {
    // On POSIX a pid of 0 would signal the caller's own process group.
    if (pid == 0) return;
#ifdef _WIN32
    QProcess taskkill;
    taskkill.setProcessChannelMode(QProcess::SeparateChannels);
    taskkill.start("taskkill", {"/PID", QString::number(pid), "/T", "/F"});
    // Waits without a time limit, so the call returns only after taskkill has finished.
    if (taskkill.waitForStarted()) taskkill.waitForFinished(-1);
    taskkill.readAllStandardOutput();
    taskkill.readAllStandardError();
#else
    // The child leads its own process group, so the group id is its pid.
    if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0 && errno == ESRCH) ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

}  // namespace reelcard
