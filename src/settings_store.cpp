/*
 * Moves settings between a JSON file, memory and the page. Loading turns a failure to read or
 * parse into the defaults, while saving reports its failures to the caller. The file and the save
 * command both decode through settings_from_json.
 */
#include "settings_store.h"

#include <system_error>

#include "file_io.h"
#include "platform.h"

namespace reelcard {

Result<Settings> parse_settings_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return parsed.failure();
    // A repeated top-level key is refused even though the JSON parsed, so load_settings then gives
    // the defaults for the whole file.
    if (parsed->top_level_duplicate) return fail(*parsed->top_level_duplicate);
    return settings_from_json(parsed->value);
}

Settings load_settings(const std::filesystem::path& settings_path) {
    auto bytes = read_file_bytes(settings_path);
    if (!bytes) return Settings{};
    auto settings = parse_settings_text(*bytes);
    return settings ? *settings : Settings{};
}

Status write_settings_file(const std::filesystem::path& settings_path, const Settings& settings) {
    // A bare file name has no folder to create, so the write goes straight ahead.
    if (settings_path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(settings_path.parent_path(), error);
        if (error) return fail(system_error_text(error));
    }
    return write_file_bytes(settings_path, settings_file_text(settings));
}

void add_settings_commands(CommandTable& table) {
    table.add("get_settings", RunsAs::Blocking, [](const CommandArgs&, CommandContext& context) -> Result<ordered_json> {
        return settings_to_json(context.state.settings());
    });

    table.add("save_settings", RunsAs::Blocking, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        // Settings that do not decode end the command before the file or memory is touched.
        auto settings = args.get<Settings>("settings", settings_from_json);
        if (!settings) return settings.failure();
        // The file first: memory changes only once the settings are safely on disk.
        if (auto written = write_settings_file(context.state.settings_path, *settings); !written)
            return written.failure();
        context.state.replace_settings(std::move(*settings));
        return ordered_json(nullptr);
    });
}

}  // namespace reelcard
