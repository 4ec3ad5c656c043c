/*
 * Keeps the commands in one list and reads each call's arguments out of its JSON object, wording
 * failures with the key and command. The table is filled group by group at the start; after that
 * the dispatcher finds a command in it by name.
 */
#include "commands.h"

#include <algorithm>

#include "autosave.h"
#include "file_commands.h"
#include "media_commands.h"
#include "render_command.h"
#include "settings_store.h"
#include "tool_commands.h"

namespace reelcard {

CommandArgs::CommandArgs(std::string command, json object, std::map<std::string, std::string> duplicates)
    : command_(std::move(command)), object_(std::move(object)), duplicates_(std::move(duplicates)) {}

std::string CommandArgs::message(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

Result<const json*> CommandArgs::find(std::string_view key) const {
    // Looked up before the object itself: a key listed here fails with its stored reason even if
    // the object holds a usable value.
    if (auto duplicate = duplicates_.find(std::string(key)); duplicate != duplicates_.end())
        return fail(message(key, duplicate->second));
    auto member = required_member(object_, key);
    if (!member) return fail(message(key, member.error()));
    return member;
}

void CommandTable::add(std::string name, RunsAs runs_as, CommandHandler handler) {
    commands_.push_back(Command{std::move(name), runs_as, std::move(handler)});
}

const Command* CommandTable::find(std::string_view name) const {
    // The first match wins, so a second command added under the same name would never be reached.
    // The pointer returned leads into the vector, and a later add() may leave it dangling.
    auto found = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
    return found == commands_.end() ? nullptr : &*found;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const Command& command : commands_) out.push_back(command.name);
    return out;
}

std::string unknown_command_message(std::string_view name) {
    return "command `" + std::string(name) + "` is not known to Reelcard";
}

std::string answer_text(const ordered_json& answer, int indent) {
    // With the default handler dump() throws on bytes that are not UTF-8. An indent of -1 puts
    // everything on one line.
    return answer.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

CommandTable make_command_table() {
    CommandTable table;
    add_settings_commands(table);
    add_file_commands(table);
    add_unsaved_copy_commands(table);
    add_tool_commands(table);
    add_media_commands(table);
    add_render_command(table);
    return table;
}

}  // namespace reelcard
