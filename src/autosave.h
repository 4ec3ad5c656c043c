// Copies of edit lists the user has not saved yet, one per movie, kept in the user's data
// folder so that edits survive a crash. The page writes a copy a moment after each change,
// removes it once the list is saved or the changes are thrown away, and offers to restore
// whatever is left when the program starts again or the movie opens.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace reelcard {

struct UnsavedCopy {
    std::string movie;                // the movie's path, as the page knows it
    std::optional<std::string> list;  // the edit list file the edits came from, if any
    std::string edits;                // the edit list's text
    std::string saved_at;             // when the copy was written, ISO 8601 in UTC
};

// "…/Reelcard/unsaved" under the user's data folder ($XDG_DATA_HOME or ~/.local/share).
std::filesystem::path unsaved_copies_folder();

// The copy's file name for a movie: a hash of its absolute, cleaned path, so that any
// spelling of one path finds the same copy and no path text has to fit a file name.
std::string unsaved_copy_name(const std::string& movie);

// Replaces the movie's copy as a whole: a crash while writing leaves the old one.
Status write_unsaved_copy(const std::filesystem::path& folder, const UnsavedCopy& copy);

// The movie's copy, or nullopt when it has none. A copy that cannot be read is a failure.
Result<std::optional<UnsavedCopy>> read_unsaved_copy(const std::filesystem::path& folder, const std::string& movie);

// Removes the movie's copy; no copy is not a failure.
Status remove_unsaved_copy(const std::filesystem::path& folder, const std::string& movie);

// Every readable copy, the newest first.
std::vector<UnsavedCopy> list_unsaved_copies(const std::filesystem::path& folder);

// Registers unsaved_copy_write, unsaved_copy_read, unsaved_copy_remove and unsaved_copies.
void add_unsaved_copy_commands(CommandTable& table);

}  // namespace reelcard
