// The one process-wide state: the settings behind their lock, where they are stored, and
// the cells through which a running render can be watched and stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "keyframes.h"
#include "picture_asks.h"
#include "settings.h"

namespace reelcard {

// Shared between AppState and the running render's context, so a command on another thread
// can see and stop what the render is doing.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
// The process id of the outside program the render waits for; 0 when there is none.
using ChildPidCell = std::shared_ptr<std::atomic<std::uint32_t>>;

class AppState {
public:
    AppState(Settings settings, std::filesystem::path settings_path)
        : settings_path(std::move(settings_path)), settings_(std::move(settings)) {}

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // A copy of the current settings; the lock is held only while copying.
    Settings settings() const {
        std::lock_guard lock(settings_mutex_);
        return settings_;
    }

    void replace_settings(Settings settings) {
        std::lock_guard lock(settings_mutex_);
        settings_ = std::move(settings);
    }

    // Runs `work` with the settings locked, for readers that must see one consistent value
    // while they work (the tool search). `work` must take no other lock.
    template <class Work>
    auto with_settings(Work&& work) const {
        std::lock_guard lock(settings_mutex_);
        return work(settings_);
    }

    const std::filesystem::path settings_path;
    std::atomic<bool> render_busy{false};
    const CancelFlag cancel_requested = std::make_shared<std::atomic<bool>>(false);
    const ChildPidCell child_pid = std::make_shared<std::atomic<std::uint32_t>>(0);
    // The keyframe pictures of the movie open in the editor.
    KeyframeService keyframes;
    // The editor's picture asks, which tell the runs of pictures no longer wanted to stop.
    PictureAsks picture_asks;

private:
    mutable std::mutex settings_mutex_;
    Settings settings_;
};

}  // namespace reelcard
