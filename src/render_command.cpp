/*
 * Carries a render from the page's request to its result. The command handler decodes the request
 * and passes it to run_render, which claims the busy flag in the app state, finds the tools, makes
 * the output and work folders and then calls render_movie. A failing step ends the render with its
 * own message, and the busy flag is released on return.
 */
#include "render_command.h"

#include <system_error>

#include <QCoreApplication>

#include "platform.h"
#include "render.h"
#include "text.h"
#include "tool_commands.h"
#include "tools.h"

namespace reelcard {

namespace {

// Sets render_busy for the life of one render, and clears it on every way out.
class RenderLock {
public:
    // exchange hands back the old value, so of two renders starting together just one sees false
    // and takes the lock.
    explicit RenderLock(AppState& state) : state_(state), taken_(!state.render_busy.exchange(true)) {}
    ~RenderLock() {
        // A refused render must leave the flag alone, or it would unlock the one still running.
        if (taken_) state_.render_busy.store(false);
    }
    bool taken() const { return taken_; }

private:
    AppState& state_;
    bool taken_;
};

// A bare name such as "a.mkv" has an empty parent, which becomes ".", the current folder.
std::filesystem::path output_folder_of(const std::string& output) {
    const std::filesystem::path folder = path_from_utf8(output).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Why the edited movie cannot be written in `folder`, in the user's words, with the system's
// own text below.
std::string folder_problem(const std::filesystem::path& folder, const std::error_code& error, const std::string& step) {
    std::string reason = "the system refused";
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        reason = "permission denied";
    else if (error == std::errc::read_only_file_system)
        reason = "the disk is read-only";
    else if (error == std::errc::no_space_on_device)
        reason = "the disk is full";
    else if (error == std::errc::not_a_directory || error == std::errc::file_exists)
        reason = "a file of that name stands in the way";
    // Failing to make the path absolute is not reported: the message then names the folder as it
    // was given.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ignored);
    const std::string name = path_to_utf8(absolute.empty() ? folder : absolute);
    return with_details("Reelcard cannot write in the folder \u201c" + name + "\u201d: " + reason + ". Choose another folder.",
                        step + system_error_text(error));
}

}  // namespace

std::filesystem::path work_folder_for(const std::string& output, long long process_id) {
    return output_folder_of(output) / (".reelcard-work-" + std::to_string(process_id));
}

Result<RenderResult> run_render(CommandContext& command, const RenderRequest& request) {
    RenderLock lock(command.state);
    if (!lock.taken()) return fail("A render is already running.");
    // Clears a cancel left over from an earlier render. This comes after the lock, so a refused
    // request cannot wipe out a cancel meant for the running render.
    command.state.cancel_requested->store(false);

    auto tools = resolve_tools(command.state);
    if (!tools) return tools.failure();
    RenderContext context = make_render_context(command, *tools);
    // Checked before the folders are made, so a failure here leaves no new folder behind.
    if (auto mkvmerge = require_mkvmerge(context.tools); !mkvmerge) return mkvmerge.failure();

    std::vector<std::string> warnings;
    std::error_code error;
    std::filesystem::create_directories(output_folder_of(request.output), error);
    if (error) return fail(folder_problem(output_folder_of(request.output), error, "cannot create output folder: "));
    // Absolute, since some tools run inside it and are handed names of files beside it.
    const std::filesystem::path work_folder =
        std::filesystem::absolute(work_folder_for(request.output, QCoreApplication::applicationPid()), error);
    std::filesystem::create_directories(work_folder, error);
    if (error) return fail(folder_problem(output_folder_of(request.output), error, "cannot create work folder: "));

    auto result = render_movie(context, request, work_folder, warnings);
    // Reached after a failed render too. The error is not looked at, so a folder that cannot be
    // removed does not change the result.
    if (!request.keep_temp) std::filesystem::remove_all(work_folder, error);
    return result;
}

void add_render_command(CommandTable& table) {
    table.add("render", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        auto request = args.get("request", render_request_from_json);
        if (!request) return request.failure();
        auto result = run_render(context, *request);
        if (!result) return result.failure();
        return render_result_to_json(*result);
    });
}

}  // namespace reelcard
