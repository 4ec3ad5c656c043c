/*
 * Replaces those silences of a finished card that have to be HE-AAC. The two functions share a
 * vector of core rates indexed like the movie's sound tracks: the first fills it by comparing
 * mkvmerge's reading of the source with the streams already probed, the second takes each non-zero
 * entry as a silence to make again. Each such silence goes from ffmpeg to an ADTS file, through
 * with_silent_sbr and back to that file, and mkvmerge then joins them with the card's picture and
 * remaining sound in a new file. The first tool or file error ends the work and is returned.
 */
#include "card_sound.h"

#include <algorithm>

#include "aac_sbr.h"
#include "cards.h"
#include "file_io.h"
#include "mute.h"
#include "platform.h"
#include "stage_tools.h"
#include "text.h"

namespace reelcard {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

Result<std::vector<std::int64_t>> he_aac_core_rates(const fs::path& mkvmerge, const std::string& source,
                                                    const std::vector<AudioStream>& audio) {
    const bool any_aac = std::any_of(audio.begin(), audio.end(), [](const AudioStream& stream) { return stream.codec == "aac"; });
    // Without an AAC track mkvmerge need not run.
    if (!any_aac) return std::vector<std::int64_t>{};
    auto identification = run_tool(mkvmerge, {"-J", path_argument(path_from_utf8(source))});
    if (!identification) return identification.failure();
    const std::vector<std::int64_t> read = parse_mkvmerge_sampling_frequencies(*identification);
    // Tracks that the two tools do not count alike cannot be told apart: their cards are made
    // as for any other sound.
    if (read.size() != audio.size()) return std::vector<std::int64_t>{};
    std::vector<std::int64_t> rates(audio.size(), 0);
    bool any = false;
    for (std::size_t k = 0; k < audio.size(); ++k) {
        // A track probed at 48000 that mkvmerge reads at 24000 gets 24000; one that both read at
        // 48000 keeps 0.
        if (audio[k].codec != "aac" || read[k] <= 0 || read[k] * 2 != audio[k].sample_rate) continue;
        rates[k] = read[k];
        any = true;
    }
    if (!any) rates.clear();
    return rates;
}

Result<fs::path> with_he_aac_silences(const StageSetting& setting, const fs::path& card, const std::vector<AudioStream>& audio,
                                      const std::vector<std::int64_t>& core_rates, double seconds) {
    std::vector<std::size_t> he_aac;
    // Stopping at the shorter vector lets empty `core_rates` mean that no track is HE-AAC.
    for (std::size_t k = 0; k < audio.size() && k < core_rates.size(); ++k)
        if (core_rates[k] > 0) he_aac.push_back(k);
    if (he_aac.empty()) return card;
    const std::string stem = path_to_utf8(card.stem());

    // Each silence is encoded into ADTS, whose frames mkvmerge times by their count: asked for
    // a length that gives the whole number of frames nearest `seconds`, with the encoder's
    // priming counted among them.
    std::vector<fs::path> silences;
    for (std::size_t k : he_aac) {
        AudioStream core = audio[k];
        core.sample_rate = core_rates[k];
        // Position 0, whatever `k` is: this ADTS file holds a single sound stream.
        auto silent = silent_audio_args(core, 0);
        if (!silent) return silent.failure();
        // Stays at the plain length when no fit is known for this codec and rate.
        double asked = seconds;
        if (auto fit = known_silence_fit(core.codec, core.sample_rate))
            if (auto ask = ask_for_silence(*fit, seconds)) asked = ask->asked;
        // The track's index in the name keeps one card's silences from overwriting each other.
        const fs::path adts = setting.work(stem + "-audio" + std::to_string(k) + ".aac");
        Args args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-t", fixed(asked, 6), "-i",
                     "anullsrc=r=" + std::to_string(core.sample_rate) + ":cl=" + channel_layout_name(core), "-map", "0:a"};
        args.insert(args.end(), silent->begin(), silent->end());
        args.push_back(path_argument(adts));
        if (auto ran = run_ffmpeg(setting.context, args); !ran) return ran.failure();
        auto bytes = read_file_bytes(adts);
        if (!bytes) return bytes.failure();
        const std::optional<std::string> with_sbr = with_silent_sbr(*bytes);
        if (!with_sbr) return fail("ffmpeg wrote a silence that could not be made HE-AAC: " + path_to_utf8(adts.filename()));
        if (auto written = write_file_bytes(adts, *with_sbr); !written) return written.failure();
        silences.push_back(adts);
    }

    // The card's picture and its other silences (track ids: 0 the picture, k + 1 the k-th
    // sound), then the HE-AAC silences, put back in the tracks' order.
    const fs::path output = setting.work(stem + "-heaac.mkv");
    Args merge = {"-o", path_argument(output)};
    std::string kept;
    for (std::size_t k = 0; k < audio.size(); ++k)
        if (std::find(he_aac.begin(), he_aac.end(), k) == he_aac.end()) kept += (kept.empty() ? "" : ",") + std::to_string(k + 1);
    // mkvmerge applies a track selection to the next file named, so this must come before the
    // card's path.
    if (kept.empty()) merge.push_back("--no-audio");
    else merge.insert(merge.end(), {"--audio-tracks", kept});
    merge.push_back(path_argument(card));
    for (const fs::path& silence : silences) merge.push_back(path_argument(silence));
    std::string order = "0:0";
    // File 0 is the card, so silences count from 1, in the ascending order they were made. With
    // three tracks and only the middle one HE-AAC, `kept` is "1,3" and the order
    // "0:0,0:1,1:0,0:3".
    for (std::size_t k = 0, next_silence = 1; k < audio.size(); ++k) {
        const bool replaced = std::find(he_aac.begin(), he_aac.end(), k) != he_aac.end();
        order += "," + (replaced ? std::to_string(next_silence++) + ":0" : "0:" + std::to_string(k + 1));
    }
    merge.insert(merge.end(), {"--track-order", order});
    if (auto ran = run_mkvmerge(setting.context, merge, 0); !ran) return ran.failure();
    // The silences are mkvmerge's inputs, so they are discarded only after it has succeeded.
    for (const fs::path& silence : silences) setting.discard(silence);
    return output;
}

}  // namespace reelcard
