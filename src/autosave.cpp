/*
 * Keeps one JSON file per movie with edits that have not been saved, and offers writing, reading,
 * removing and listing these files as commands. The file name is derived from the movie's path, so
 * write, read and remove reach the same file without an index, and a later write replaces the
 * earlier copy. Listing goes by the folder's contents instead and takes the movie from inside each
 * file. Failures carry the path concerned and are handed back to the command's caller.
 */
#include "autosave.h"

#include <algorithm>
#include <system_error>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "file_io.h"
#include "platform.h"

namespace reelcard {

namespace {

constexpr const char* copy_extension = ".json";

// A copy is of use only with its movie and edits, so a file lacking either is refused, while the
// list and the time may be absent. The edits stay a string here and are not parsed.
Result<UnsavedCopy> copy_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct UnsavedCopy"); !is_object) return is_object.failure();
    UnsavedCopy copy;
    constexpr auto required = Presence::Required, optional = Presence::Optional;
    Status read = first_failure({
        read_member(value, "movie", read_string, copy.movie, required),
        read_member(value, "list", read_optional_string, copy.list, optional),
        read_member(value, "edits", read_string, copy.edits, required),
        read_member(value, "savedAt", read_string, copy.saved_at, optional),
    });
    if (!read) return read.failure();
    return copy;
}

ordered_json copy_to_json(const UnsavedCopy& copy) {
    ordered_json out = ordered_json::object();
    out["movie"] = copy.movie;
    out["list"] = copy.list ? ordered_json(*copy.list) : ordered_json(nullptr);
    out["edits"] = copy.edits;
    out["savedAt"] = copy.saved_at;
    return out;
}

Result<UnsavedCopy> read_copy_file(const std::filesystem::path& file) {
    auto bytes = read_file_bytes(file);
    if (!bytes) return fail(path_to_utf8(file) + ": " + bytes.error());
    auto parsed = parse_json(*bytes);
    if (!parsed) return fail(path_to_utf8(file) + ": " + parsed.error());
    auto copy = copy_from_json(parsed->value);
    if (!copy) return fail(path_to_utf8(file) + ": " + copy.error());
    return copy;
}

}  // namespace

std::filesystem::path unsaved_copies_folder() {
    // Qt builds this location from the organization and application names, so changing either one
    // makes the program look in another folder and miss the copies already written.
    return path_from_utf8(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString()) / "unsaved";
}

std::string unsaved_copy_name(const std::string& movie) {
    // Making the path absolute and clean lets "films/../a.mkv" and "a.mkv" give the same name.
    // Links are not resolved, so a movie reached through a link gets a copy of its own.
    QString key = QDir::cleanPath(QFileInfo(QString::fromStdString(movie)).absoluteFilePath());
#ifdef _WIN32
    // Windows paths name the same file whatever their letters' case and separators.
    key = QDir::fromNativeSeparators(key).toLower();
#endif
    // Hashing gives a name of fixed length without characters a file system might refuse. Of the
    // 64 hex digits 32 are kept; changing this would leave existing copies listed but no longer
    // found by movie.
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return hash.left(32).toStdString() + copy_extension;
}

Status write_unsaved_copy(const std::filesystem::path& folder, const UnsavedCopy& copy) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(path_to_utf8(folder) + ": " + system_error_text(error));
    const std::filesystem::path file = folder / unsaved_copy_name(copy.movie);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a crash or a full
    // disk midway leaves the previous copy whole.
    QSaveFile out(QString::fromStdString(path_to_utf8(file)));
    const std::string text = answer_text(copy_to_json(copy), 2);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), static_cast<qint64>(text.size())) < 0 || !out.commit())
        return fail(path_to_utf8(file) + ": " + out.errorString().toStdString());
    return {};
}

Result<std::optional<UnsavedCopy>> read_unsaved_copy(const std::filesystem::path& folder, const std::string& movie) {
    const std::filesystem::path file = folder / unsaved_copy_name(movie);
    std::error_code error;
    // No copy is an ordinary answer, an empty optional, whereas a copy that exists but cannot be
    // read or parsed is a failure.
    if (!std::filesystem::exists(file, error)) return std::optional<UnsavedCopy>{};
    auto copy = read_copy_file(file);
    if (!copy) return copy.failure();
    return std::optional<UnsavedCopy>{std::move(*copy)};
}

Status remove_unsaved_copy(const std::filesystem::path& folder, const std::string& movie) {
    const std::filesystem::path file = folder / unsaved_copy_name(movie);
    std::error_code error;
    // Removing a file that is not there sets no error, so the call can be repeated.
    std::filesystem::remove(file, error);
    if (error) return fail(path_to_utf8(file) + ": " + system_error_text(error));
    return {};
}

std::vector<UnsavedCopy> list_unsaved_copies(const std::filesystem::path& folder) {
    std::vector<UnsavedCopy> copies;
    std::error_code error;
    // A folder that does not exist yet sets `error` at once and gives an empty list. An error
    // while stepping on ends the loop and keeps the copies read so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != copy_extension) continue;
        // One damaged copy must not hide the others.
        if (auto copy = read_copy_file(it->path())) copies.push_back(std::move(*copy));
    }
    // Newest first. Comparing the strings works because the times are written in UTC in one ISO
    // format, with the largest unit in front.
    std::sort(copies.begin(), copies.end(), [](const UnsavedCopy& a, const UnsavedCopy& b) {
        return a.saved_at > b.saved_at;
    });
    return copies;
}

void add_unsaved_copy_commands(CommandTable& table) {
    table.add("unsaved_copy_write", RunsAs::Blocking, [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
        UnsavedCopy copy;
        auto movie = args.get<std::string>("movie", read_string);
        if (!movie) return movie.failure();
        auto list = args.get_optional<std::string>("list", read_string);
        if (!list) return list.failure();
        auto edits = args.get<std::string>("edits", read_string);
        if (!edits) return edits.failure();
        copy.movie = std::move(*movie);
        copy.list = std::move(*list);
        copy.edits = std::move(*edits);
        // The time is set here rather than taken from the arguments, so the copies share one clock
        // and format and stay sortable.
        copy.saved_at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
        if (auto written = write_unsaved_copy(unsaved_copies_folder(), copy); !written) return written.failure();
        return ordered_json(nullptr);
    });

    table.add("unsaved_copy_read", RunsAs::Blocking, [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
        auto movie = args.get<std::string>("movie", read_string);
        if (!movie) return movie.failure();
        auto copy = read_unsaved_copy(unsaved_copies_folder(), *movie);
        if (!copy) return copy.failure();
        // The outer result has been checked above; the inner optional decides between the copy and
        // null, which tells the caller that there is none.
        return *copy ? copy_to_json(**copy) : ordered_json(nullptr);
    });

    table.add("unsaved_copy_remove", RunsAs::Blocking, [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
        auto movie = args.get<std::string>("movie", read_string);
        if (!movie) return movie.failure();
        if (auto removed = remove_unsaved_copy(unsaved_copies_folder(), *movie); !removed) return removed.failure();
        return ordered_json(nullptr);
    });

    table.add("unsaved_copies", RunsAs::Blocking, [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
        ordered_json out = ordered_json::array();
        for (const UnsavedCopy& copy : list_unsaved_copies(unsaved_copies_folder())) out.push_back(copy_to_json(copy));
        return out;
    });
}

}  // namespace reelcard
