/*
 * Offers whole-file text reading and writing, a path test, the default font and render cancelling
 * as commands. Each handler that takes arguments reads them first and returns the first failure
 * unchanged, then wraps the outcome as JSON, with null where there is nothing to tell. All are
 * blocking, so a slow disk holds up the window's thread.
 */
#include "file_commands.h"

#include <system_error>

#include "file_io.h"
#include "platform.h"
#include "text.h"

namespace reelcard {

Result<std::string> read_text_file(const std::string& path) {
    auto bytes = read_file_bytes(path_from_utf8(path));
    if (!bytes) return fail(path + ": " + bytes.error());
    // Refused here because answer_text would replace the bad bytes with U+FFFD, and saving that
    // text again would change the file.
    if (!is_valid_utf8(*bytes)) return fail(path + ": stream did not contain valid UTF-8");
    return std::move(*bytes);
}

Status write_text_file(const std::string& path, const std::string& contents) {
    auto written = write_file_bytes(path_from_utf8(path), contents);
    if (!written) return fail(path + ": " + written.error());
    return {};
}

bool path_exists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    // The error_code form reports trouble without throwing, so a folder that may not be searched
    // gives false, as does a link whose target is gone.
    auto status = std::filesystem::status(path_from_utf8(path), error);
    return !error && std::filesystem::exists(status);
}

void cancel_render(AppState& state) {
    // The flag first: a run that starts after this point fails at its own first check even
    // though no process was killed for it.
    state.cancel_requested->exchange(true);
    kill_process_tree(state.child_pid->load());
}

void add_file_commands(CommandTable& table) {
    table.add("read_text_file", RunsAs::Blocking, [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
        auto path = args.get<std::string>("path", read_string);
        if (!path) return path.failure();
        auto text = read_text_file(*path);
        if (!text) return text.failure();
        return ordered_json(std::move(*text));
    });

    table.add("write_text_file", RunsAs::Blocking, [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
        auto path = args.get<std::string>("path", read_string);
        if (!path) return path.failure();
        // Both arguments are read before the file is touched; a call without contents fails and
        // leaves an existing file as it was.
        auto contents = args.get<std::string>("contents", read_string);
        if (!contents) return contents.failure();
        if (auto written = write_text_file(*path, *contents); !written) return written.failure();
        return ordered_json(nullptr);
    });

    table.add("path_exists", RunsAs::Blocking, [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
        auto path = args.get<std::string>("path", read_string);
        if (!path) return path.failure();
        return ordered_json(path_exists(*path));
    });

    table.add("default_font", RunsAs::Blocking, [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
        auto font = default_font_path();
        // Finding no font is an answer of null, not a failure.
        return font ? ordered_json(path_to_utf8(*font)) : ordered_json(nullptr);
    });

    // Blocking, so it acts at once on the window's thread and never queues behind busy pool
    // threads. The answer is null whether or not a render was running.
    table.add("cancel_render", RunsAs::Blocking, [](const CommandArgs&, CommandContext& context) -> Result<ordered_json> {
        cancel_render(context.state);
        return ordered_json(nullptr);
    });
}

}  // namespace reelcard
