// The shell's services for the page: native open and save dialogs, message, yes/no and
// choice dialogs, opening a web address, opening a file, showing a file in its folder, and the
// window title.
#pragma once

#include <functional>
#include <string>

#include "commands.h"

class QWidget;

namespace reelcard {

using ServiceDone = std::function<void(const Result<ordered_json>& answer)>;

// Runs the service `name` with its arguments. Dialogs, and "show in folder" where it asks the
// desktop's file manager, answer later, from the event loop, without blocking it; the others
// answer at once.
void run_shell_service(QWidget* window, const std::string& name, const json& args, ServiceDone done);

// "Movies (*.mkv *.mp4)" filters from [{name, extensions}] as the page gives them.
std::string dialog_filter_text(const json& filters);

}  // namespace reelcard
