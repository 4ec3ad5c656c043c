/*
 * Moves text subtitles and chapters from the source movie's times to those of the edited one.
 * Subtitle text is extracted with one tool run per text track, its cue times are parsed to
 * seconds, mapped through the Timeline and printed again in the track's own format; chapters go
 * the same way into a Matroska XML file. The results are written into the work folder together
 * with the mkvmerge arguments that add them. A track is known throughout by its index in
 * media.subtitles, so dropped tracks keep an empty place in the list and the later ones are not
 * renumbered.
 */
#include "retime.h"

#include <cmath>

#include "file_io.h"
#include "platform.h"
#include "text.h"
#include "tool_runs.h"

namespace reelcard {

namespace {

// Turns CR LF into LF by dropping the CR, so that the callers search for line feeds only. A CR
// with no LF after it becomes a line feed when `lone_cr_too` is set, and otherwise stays in the
// text as an ordinary character.
std::string unify_line_ends(const std::string& text, bool lone_cr_too) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            if (lone_cr_too) {
                out += '\n';
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Lines of text split at line feeds; a final line feed makes no extra line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // When no line feed was left, `end` is the text's size and this steps past it, which ends
        // the loop.
        start = end + 1;
    }
    return lines;
}

// Pads to at least two digits and never cuts: 7 gives "07", 123 gives "123".
std::string two_digits(long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld", value);
    return buffer;
}

std::string yes_no(bool value) { return value ? "yes" : "no"; }

}  // namespace

// Folds the parts between colons in base 60, so any number of them works: "1:02:03.5" goes 1, then
// 1 * 60 + 2 = 62, then 62 * 60 + 3.5 = 3723.5. A decimal comma, as SRT writes it, is read as a
// point. One part that is not a number makes the whole time nullopt.
std::optional<double> parse_cue_time(const std::string& text) {
    std::string cleaned(trim(text));
    for (char& c : cleaned)
        if (c == ',') c = '.';
    double value = 0;
    std::size_t start = 0;
    for (;;) {
        auto colon = cleaned.find(':', start);
        auto part = parse_f64(trim(std::string_view(cleaned).substr(start, colon == std::string::npos ? std::string::npos : colon - start)));
        if (!part) return std::nullopt;
        value = value * 60 + *part;
        if (colon == std::string::npos) return value;
        start = colon + 1;
    }
}

std::string ass_time(double seconds) {
    // Rounded to whole hundredths before it is taken apart, so a carry reaches the minutes: 59.996
    // becomes 6000 and prints as 0:01:00.00, not as 60 seconds. Times below zero print as zero.
    const long long c = std::llround(std::max(seconds, 0.0) * 100);
    return std::to_string(c / 360000) + ":" + two_digits((c / 6000) % 60) + ":" + two_digits((c / 100) % 60) + "." +
           two_digits(c % 100);
}

std::string srt_time(double seconds) {
    // Rounds first and splits afterwards, as ass_time does, but in milliseconds: 3723.5 becomes
    // 3723500 and prints as 01:02:03,500.
    const long long m = std::llround(std::max(seconds, 0.0) * 1000);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld,%03lld", m / 3600000, (m / 60000) % 60, (m / 1000) % 60, m % 1000);
    return buffer;
}

// Goes over the input once, so the ampersands it writes are not escaped again. Apostrophes stay as
// they are, which is valid in element text, where chapters_xml puts the result.
std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Rewrites the two times of each Dialogue line and leaves out the lines whose span maps to
// nothing. Headers, styles, and Dialogue lines with too few fields or unreadable times are copied
// through. Lines in the result end in a plain line feed.
std::string retime_ass(const std::string& text, const Timeline& timeline) {
    std::string out;
    for (const std::string& line : lines_of(unify_line_ends(text, false))) {
        if (line.rfind("Dialogue:", 0) == 0) {
            std::vector<std::string> fields;
            const std::string rest = line.substr(9);
            std::size_t start = 0;
            // Splits at the first nine commas only. The tenth field is the spoken text, which may
            // hold commas of its own and must come back whole. The space after "Dialogue:" stays
            // in the first field, so joining the fields restores it.
            while (fields.size() < 9) {
                auto comma = rest.find(',', start);
                if (comma == std::string::npos) break;
                fields.push_back(rest.substr(start, comma - start));
                start = comma + 1;
            }
            fields.push_back(rest.substr(start));
            if (fields.size() >= 3) {
                auto a = parse_cue_time(fields[1]);
                auto b = parse_cue_time(fields[2]);
                if (a && b) {
                    auto mapped = timeline.map_span(*a, *b);
                    if (!mapped) continue;
                    fields[1] = ass_time(mapped->first);
                    fields[2] = ass_time(mapped->second);
                    out += "Dialogue:";
                    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
                    out += "\n";
                    continue;
                }
            }
        }
        out += line + "\n";
    }
    return out;
}

// Takes the text as blocks parted by an empty line and rebuilds each cue from its timing line and
// the lines below it. Whatever stands above the timing line, normally the old number, is
// discarded, and a block without a readable timing line is skipped.
std::string retime_srt(const std::string& text, const Timeline& timeline) {
    const std::string unified = unify_line_ends(text, true);
    std::string out;
    int number = 0;
    std::size_t start = 0;
    // A start equal to the size is still a valid, empty block, which is skipped for want of a
    // timing line. After the last block, start is set one past the size to end the loop.
    while (start <= unified.size()) {
        auto end = unified.find("\n\n", start);
        const std::string block = unified.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? unified.size() + 1 : end + 2;

        const std::vector<std::string> lines = lines_of(block);
        // The timing line is searched for rather than expected second: a cue may lack its number,
        // and extra empty lines between cues leave one at the top of the next block.
        std::size_t timing = 0;
        while (timing < lines.size() && lines[timing].find("-->") == std::string::npos) ++timing;
        if (timing == lines.size()) continue;

        const std::string& line = lines[timing];
        const auto arrow = line.find("-->");
        const std::string after(trim(std::string_view(line).substr(arrow + 3)));
        // Anything after the end time on this line is cue settings, such as a position. They are
        // cut off before the time is parsed and put back behind the new one.
        const auto blank = after.find_first_of(" \t\n\r\v\f");
        const std::string end_text = after.substr(0, blank);
        const std::string settings = blank == std::string::npos ? "" : " " + after.substr(blank + 1);
        auto a = parse_cue_time(line.substr(0, arrow));
        auto b = parse_cue_time(end_text);
        if (!a || !b) continue;
        auto mapped = timeline.map_span(*a, *b);
        if (!mapped) continue;
        // The number goes up only here, once a cue is certain to be kept, so the numbering has no
        // gaps.
        out += std::to_string(++number) + "\n" + srt_time(mapped->first) + " --> " + srt_time(mapped->second) + settings + "\n";
        for (std::size_t i = timing + 1; i < lines.size(); ++i) out += lines[i] + "\n";
        out += "\n";
    }
    return out;
}

std::vector<RetimedChapter> retimed_chapters(const std::vector<Chapter>& chapters, const Timeline& timeline) {
    std::vector<RetimedChapter> kept;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const Chapter& chapter = chapters[i];
        double end = chapter.end;
        // Written as a negation so that an end that is not a number counts as missing too. A
        // chapter at 60 with end 0, followed by one at 90, is taken as 60 to 90; a last chapter
        // without an end runs on without limit.
        if (!(end > chapter.start)) end = i + 1 < chapters.size() ? chapters[i + 1].start : HUGE_VAL;
        auto t = timeline.map_first_kept(chapter.start, end);
        if (!t) continue;
        // Two chapters now starting at the same time: the earlier one has nothing left.
        if (!kept.empty() && std::abs(kept.back().start - *t) < 0.0005) kept.pop_back();
        kept.push_back({*t, chapter.title});
    }
    return kept;
}

// Builds the file from the retimed chapters, with times rounded to the millisecond before being
// split. Each title is marked as English.
std::optional<std::string> chapters_xml(const std::vector<Chapter>& chapters, const Timeline& timeline) {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n<Chapters><EditionEntry>\n";
    bool any = false;
    for (const RetimedChapter& chapter : retimed_chapters(chapters, timeline)) {
        const long long m = std::llround(std::max(chapter.start, 0.0) * 1000);
        char time[48];
        std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld.%03lld", m / 3600000, (m / 60000) % 60, (m / 1000) % 60, m % 1000);
        xml += std::string("<ChapterAtom><ChapterTimeStart>") + time + "</ChapterTimeStart><ChapterDisplay><ChapterString>" +
               xml_escape(chapter.title) + "</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay></ChapterAtom>\n";
        any = true;
    }
    if (!any) return std::nullopt;
    return xml + "</EditionEntry></Chapters>\n";
}

std::vector<std::optional<SubtitleText>> extract_subtitle_tracks(const std::filesystem::path& ffmpeg,
                                                                 const std::string& source_path, const MediaInfo& media,
                                                                 std::vector<std::string>& warnings, bool pictures_kept) {
    // Each text track is a run of ffmpeg through the whole movie (a fifth of a second for a
    // 10-minute 1080p one), so they run side by side where the cores allow.
    const std::size_t count = media.subtitles.size();
    // Sized before the runs start, and each run fills only the slot of its own track, so they need
    // no lock. Picture tracks leave theirs empty.
    std::vector<std::optional<Result<SubtitleText>>> texts(count);
    run_side_by_side(count, [&](std::size_t p) {
        if (media.subtitles[p].text) texts[p] = extract_subtitle(ffmpeg, source_path, media.subtitles[p], true);
    });
    std::vector<std::optional<SubtitleText>> tracks;
    // Results are gone through in track order once the runs are over, so the warnings come out in
    // that order whichever run finished first.
    for (std::size_t p = 0; p < count; ++p) {
        const SubtitleStream& stream = media.subtitles[p];
        const std::string n = std::to_string(p + 1);
        if (!stream.text) {
            if (!pictures_kept)
                warnings.push_back("Subtitle track " + n + " (" + stream.language.value_or("und") + ") is image based (" +
                                   stream.codec + ") and was dropped because the timeline changed.");
            // An empty entry keeps this list in step with media.subtitles, which the later
            // functions index with the same number.
            tracks.emplace_back();
            continue;
        }
        // The slot is known to be filled here, since a run was made for each stream with `text`
        // set; what is tested is whether that run succeeded.
        if (!*texts[p]) {
            warnings.push_back("Subtitle track " + n + " could not be extracted and was dropped: " + texts[p]->error());
            tracks.emplace_back();
            continue;
        }
        tracks.emplace_back(std::move(**texts[p]));
    }
    return tracks;
}

// Files are named by track index, not by how many were kept: if track 0 is dropped, the next file
// is still "sub-01".
std::vector<std::pair<std::filesystem::path, std::size_t>> retimed_subtitle_files(const MediaInfo& media,
                                                                                  const std::vector<std::optional<SubtitleText>>& tracks,
                                                                                  const std::filesystem::path& work_folder) {
    std::vector<std::pair<std::filesystem::path, std::size_t>> files;
    for (std::size_t p = 0; p < tracks.size() && p < media.subtitles.size(); ++p)
        if (tracks[p])
            files.emplace_back(work_folder / ("sub-" + two_digits(static_cast<long long>(p)) + (tracks[p]->format == "ass" ? ".ass" : ".srt")), p);
    return files;
}

// Stands in an empty text of the right format for each track that can be extracted, since only the
// format and the index decide a name. A track whose extraction later fails is therefore named here
// but not in the list made from the real tracks.
std::vector<std::pair<std::filesystem::path, std::size_t>> retimed_subtitle_files(const MediaInfo& media,
                                                                                  const std::filesystem::path& work_folder) {
    std::vector<std::optional<SubtitleText>> every;
    for (const SubtitleStream& stream : media.subtitles) {
        auto extraction = stream.text ? subtitle_extraction_for(stream.codec) : std::nullopt;
        every.push_back(extraction ? std::optional(SubtitleText{extraction->format, ""}) : std::nullopt);
    }
    return retimed_subtitle_files(media, every, work_folder);
}

Result<RetimedMuxArgs> write_retimed_files(const MediaInfo& media, const std::vector<std::optional<SubtitleText>>& tracks,
                                           const Timeline& timeline, const std::filesystem::path& work_folder) {
    RetimedMuxArgs args;
    for (const auto& [file, p] : retimed_subtitle_files(media, tracks, work_folder)) {
        const SubtitleStream& stream = media.subtitles[p];
        const std::string retimed = tracks[p]->format == "ass" ? retime_ass(tracks[p]->text, timeline) : retime_srt(tracks[p]->text, timeline);
        if (auto written = write_file_bytes(file, retimed); !written) return written.failure();
        // mkvmerge applies these options to the file that follows them, so the path has to come
        // last in each track's group. The "0:" is the track's id within that file, which holds a
        // single track, and not its place in the movie.
        args.subtitles.insert(args.subtitles.end(), {"--language", "0:" + stream.language.value_or("und")});
        if (stream.title) args.subtitles.insert(args.subtitles.end(), {"--track-name", "0:" + *stream.title});
        args.subtitles.insert(args.subtitles.end(), {"--default-track-flag", "0:" + yes_no(stream.is_default),
                                                     "--forced-display-flag", "0:" + yes_no(stream.forced), path_argument(file)});
        args.subtitle_files.emplace_back(file, p);
    }
    if (!media.chapters.empty()) {
        // With no chapter left nothing is written and args.chapters stays empty, so the mux gets
        // no --chapters option.
        if (auto xml = chapters_xml(media.chapters, timeline)) {
            const std::filesystem::path file = work_folder / "chapters.xml";
            if (auto written = write_file_bytes(file, *xml); !written) return written.failure();
            args.chapters = {"--chapters", path_argument(file)};
        }
    }
    return args;
}

}  // namespace reelcard
