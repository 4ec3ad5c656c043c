// Renders through the render command's own path, for the tests of real renders.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "media_support.h"
#include "render_command.h"

namespace reelcard::testing {

inline const char* const style_json =
    R"({"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"ultrafast"})";

// One render through the command's own path, with its events kept.
struct RenderRun {
    AppState state{Settings{}, "unused-settings.json"};
    std::mutex lock;
    std::vector<std::string> logs;
    std::vector<RenderProgress> progress;

    Result<RenderResult> render(const RenderRequest& request) {
        CommandContext context{state, [this](const std::string& event, const ordered_json& payload) {
                                   std::lock_guard guard(lock);
                                   if (event == "render-log") logs.push_back(payload.get<std::string>());
                                   if (event == "render-progress")
                                       progress.push_back(RenderProgress{payload["stage"], payload["percent"], payload["message"]});
                               }};
        return run_render(context, request);
    }
    std::vector<std::string> stages() {
        std::lock_guard guard(lock);
        std::vector<std::string> names;
        for (const auto& p : progress)
            if (!p.message.empty() && (names.empty() || names.back() != p.stage)) names.push_back(p.stage);
        return names;
    }
};

inline RenderRequest request_for(const std::filesystem::path& source, const std::string& edits_json, const std::filesystem::path& output,
                          const std::string& container = "mkv") {
    json request = {{"path", source.string()}, {"edits", json::parse(edits_json)}, {"output", output.string()},
                    {"container", container}, {"style", json::parse(style_json)},
                    // These renders replace their outputs as a user who agreed to it would.
                    {"overwrite", true}};
    return render_request_from_json(request).value();
}

}  // namespace reelcard::testing
