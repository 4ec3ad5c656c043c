// The finished file: the subtitles and chapters retimed, the one mkvmerge run that joins the
// pieces and writes the finished Matroska file, FLAC given back its own codec, and the MP4
// made from it when the user asked for MP4.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "probe.h"
#include "result.h"
#include "retime.h"
#include "stage_setting.h"
#include "stage_tools.h"
#include "subs.h"
#include "timeline.h"
#include "word_find.h"

namespace reelcard {

// Each subtitle stream's text, in the order of the movie's subtitles; nothing for a stream
// that is dropped.
using SubtitleTracks = std::vector<std::optional<SubtitleText>>;

// Whether the subtitles and chapters go into the finished file from their texts, retimed,
// rather than from the source; `cut`: the movie was cut.
bool subtitles_as_text(const SourceMovie& source, bool cut);

// Words written as "***" in the text subtitles. `texts_alone`: the subtitles would go in from
// the source, so only the text tracks are written again (the timeline is unchanged); the
// picture tracks and the chapters stay in the source, which the final mux reads beside them.
struct SubtitleMasking {
    const WordMatcher* words = nullptr;
    bool texts_alone = false;
};

// Stage::Subs: the texts retimed onto `timeline` and written into the work folder, when
// `as_text` or when masking `texts_alone`, their matched words masked; `read` holds the texts
// where an earlier stage read them, else they are read now (their warnings appended to
// `warnings`).
Result<RetimedMuxArgs> subs_stage(const StageSetting& setting, const SourceMovie& source, bool as_text,
                                  std::optional<SubtitleTracks> read, const Timeline& timeline, std::vector<std::string>& warnings,
                                  const SubtitleMasking& masking = {});

struct FinalMux {
    std::filesystem::path target;
    // The pieces of a cut movie, joined by this run. Without them the movie is read whole:
    // its picture and sound from `rebuilt` where muting or text over video made them again,
    // from the source otherwise.
    std::vector<JoinPiece> pieces;
    RebuiltTracks rebuilt;
    RetimedMuxArgs retimed;
    bool subtitles_as_text = false;
    // With `subtitles_as_text`, set when the retimed files hold the text tracks alone (their
    // words masked, the timeline unchanged): the source then gives the chapters, the
    // attachments and the picture subtitle tracks listed here (mkvmerge track ids, which are
    // the stream indexes of a Matroska source), after the texts.
    std::optional<std::vector<std::size_t>> source_beside_texts;
};

// mkvmerge's arguments for the finished Matroska file.
std::vector<std::string> final_mux_command(const SourceMovie& source, const FinalMux& mux);

// Stage::Mux: the finished Matroska file, `mux.target`. The files it was written from (the
// pieces, the rebuilt picture and sound, the remux) are discarded after it.
Result<std::filesystem::path> mux_stage(const StageSetting& setting, const SourceMovie& source, const FinalMux& mux);

// ffmpeg's arguments for `finished` copied to `target` with the audio streams at
// `flac_positions` encoded as FLAC again.
std::vector<std::string> restore_flac_command(const std::filesystem::path& finished, const std::vector<std::size_t>& flac_positions,
                                              const std::filesystem::path& target);

// The FLAC that the render carried as PCM given back its codec, in "final-flac.mkv", which
// replaces `finished`.
Result<std::filesystem::path> restore_flac(const StageSetting& setting, const std::filesystem::path& finished,
                                           const std::vector<std::size_t>& flac_positions);

// The arguments that make an MP4 file hold the source's picture and sound: the picture's MP4
// tag, ffmpeg's experimental mappings where the sound needs them (`flac`: FLAC streams in it),
// and the index at the front, so that players begin at once.
std::vector<std::string> mp4_muxing_args(const SourceMovie& source, bool flac);

// ffmpeg's arguments for the MP4 `target` made from the finished Matroska file; `cut`: its
// picture subtitles were left out (the movie was cut, or its text tracks were written again),
// `flac_positions`: FLAC streams in it.
std::vector<std::string> mp4_command(const std::filesystem::path& finished, const SourceMovie& source, bool cut,
                                     const std::vector<std::size_t>& flac_positions, const std::filesystem::path& target);

// mkvpropedit's arguments that mark the picture of the Matroska file `finished` as turned by
// `rotation` degrees counter-clockwise: a projection of the flat kind whose roll is the turn,
// which is how ffmpeg writes and reads a display matrix in Matroska.
std::vector<std::string> rotation_command(const std::filesystem::path& finished, int rotation);

// The source picture's turn (a phone's upright clip) written into the finished Matroska
// file, where it has one: neither mkvmerge nor ffmpeg 5 writes it when they make the file,
// and without it the edited movie plays on its side. mkvpropedit is taken from beside
// mkvmerge; where it is missing, the movie is kept as written and a warning says so.
Status keep_rotation(const StageSetting& setting, const std::filesystem::path& finished, int rotation,
                     std::vector<std::string>& warnings);

// Stage::Mp4: "final.mp4", which replaces `finished`.
Result<std::filesystem::path> mp4_stage(const StageSetting& setting, const std::filesystem::path& finished,
                                        const SourceMovie& source, bool cut, const std::vector<std::size_t>& flac_positions);

}  // namespace reelcard
