// Text subtitles and chapters moved onto the edited movie's timeline.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "probe.h"
#include "result.h"
#include "subs.h"
#include "timeline.h"

namespace reelcard {

// "1:02:03.5" or "00:00:22,000" as seconds; a bare "7.25" is 7.25 s.
std::optional<double> parse_cue_time(const std::string& text);
std::string ass_time(double seconds);  // 0:00:15.00
std::string srt_time(double seconds);  // 00:00:15,000
std::string xml_escape(const std::string& text);

// A track retimed: cues that start in removed stretches are dropped, cues running into a
// cut are shortened; ASS keeps every other line, SRT cues are renumbered from 1.
std::string retime_ass(const std::string& text, const Timeline& timeline);
std::string retime_srt(const std::string& text, const Timeline& timeline);

// A chapter on the joined movie: where it now starts, and its title.
struct RetimedChapter {
    double start = 0;
    std::string title;
};

// The chapters of which something is kept, in order. One whose start was cut out begins
// where what is kept of it resumes, after the cut; one cut out whole (up to its end, or to the
// next chapter's start when it gives no end) is left out.
std::vector<RetimedChapter> retimed_chapters(const std::vector<Chapter>& chapters, const Timeline& timeline);

// The Matroska chapters file for the retimed chapters; nullopt when none is left.
std::optional<std::string> chapters_xml(const std::vector<Chapter>& chapters, const Timeline& timeline);

// Each subtitle stream's text, in the order of media.subtitles; nullopt for a stream that is
// dropped, with its warning added (picture tracks, failed extractions), and for a picture
// track that is kept from the source (`pictures_kept`), without one.
std::vector<std::optional<SubtitleText>> extract_subtitle_tracks(const std::filesystem::path& ffmpeg,
                                                                 const std::string& source_path, const MediaInfo& media,
                                                                 std::vector<std::string>& warnings, bool pictures_kept = false);

// What the final mux adds for the retimed tracks and chapters.
struct RetimedMuxArgs {
    std::vector<std::string> subtitles;  // per track: language, name, flags, then the file
    std::vector<std::string> chapters;   // "--chapters" and the file, or nothing
    // The same tracks for a writer other than mkvmerge: each file and its place among the
    // movie's subtitle tracks.
    std::vector<std::pair<std::filesystem::path, std::size_t>> subtitle_files;
};

// The retimed file of each extracted track, "sub-{:02}.{ass|srt}" in the work folder, and its
// place among the movie's subtitle tracks.
std::vector<std::pair<std::filesystem::path, std::size_t>> retimed_subtitle_files(const MediaInfo& media,
                                                                                  const std::vector<std::optional<SubtitleText>>& tracks,
                                                                                  const std::filesystem::path& work_folder);
// The same where every text track is read: what the pass started ahead names before they are.
std::vector<std::pair<std::filesystem::path, std::size_t>> retimed_subtitle_files(const MediaInfo& media,
                                                                                  const std::filesystem::path& work_folder);

// Writes "sub-{:02}.{ass|srt}" for each extracted track and "chapters.xml" into the work
// folder. Fails with the system's error text when a file cannot be written.
Result<RetimedMuxArgs> write_retimed_files(const MediaInfo& media, const std::vector<std::optional<SubtitleText>>& tracks,
                                           const Timeline& timeline, const std::filesystem::path& work_folder);

}  // namespace reelcard
