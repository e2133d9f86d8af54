/*
 * Turns the stored files into a ranking from best copy to worst. Each rule is first worked out as
 * a number per slot, then the slots are sorted by one comparison that goes from presence and
 * damage through the rules to codec and quality, and the sorted order is finally inverted into a
 * rank per slot. The codec's kind, taken from its short name, serves both the lossy rule and the
 * default order.
 */
#include "store/copy_rank.h"

#include <algorithm>
#include <numeric>

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Keys of one slot, compared in turn: lower is better.
int codec_key(const std::string& codec, bool lossy_first)
{
    const CodecKind kind = codec_kind(codec);
    if (kind == CodecKind::unknown) return 2;
    // With lossy_first an mp3 gets 0 and a flac 1; without it the two swap. An unknown codec gets
    // 2 either way and so comes last.
    return (kind == CodecKind::lossy) == lossy_first ? 0 : 1;
}

} // namespace

// Names are compared exactly, case included, and one that fits no list, such as an empty name, is
// unknown.
CodecKind codec_kind(const std::string& codec)
{
    static const char* const LOSSLESS[] = {"flac", "alac", "ape", "wavpack", "tta", "tak", "shorten", "mlp", "truehd",
                                           "wav", "aiff", "s302m", "ralf"};
    static const char* const LOSSY[] = {"mp3", "mp3float", "mp2", "mp2float", "mp1", "mp1float", "aac", "aac_latm",
                                        "aac_fixed", "vorbis", "opus", "libopus", "ac3", "eac3", "dts", "speex",
                                        "gsm", "gsm_ms", "qdm2", "cook", "nellymoser", "musepack7", "musepack8",
                                        "g722", "g723_1", "g729", "ilbc", "sipr", "dca", "mpc7", "mpc8"};
    static const char* const LOSSY_FAMILIES[] = {"wma", "atrac", "amr", "adpcm_", "ra_", "mace"};
    if (starts_with(codec, "pcm_") || starts_with(codec, "dsd_")) return CodecKind::lossless;
    for (const char* name : LOSSLESS)
        if (codec == name) return CodecKind::lossless;
    for (const char* name : LOSSY)
        if (codec == name) return CodecKind::lossy;
    for (const char* family : LOSSY_FAMILIES)
        if (starts_with(codec, family)) return CodecKind::lossy;
    return CodecKind::unknown;
}

// The vectors in prints are parallel, with one element per slot in each.
std::vector<std::uint32_t> copy_ranks(const StoredPrints& prints, const std::vector<PreferRule>& rules,
                                      const BeneathFolder& beneath)
{
    const std::size_t n = prints.ids.size();
    // What each rule says of each slot, computed once: lower is better.
    std::vector<std::vector<std::int64_t>> keys(rules.size(), std::vector<std::int64_t>(n, 0));
    for (std::size_t r = 0; r < rules.size(); ++r)
        for (std::size_t s = 0; s < n; ++s) switch (rules[r].kind) {
            case PreferRule::beneath: keys[r][s] = beneath(prints.paths[s], rules[r].folder) ? 0 : 1; break;
            case PreferRule::lossy: keys[r][s] = codec_key(prints.facts[s].codec, true); break;
            // A negative size is an unknown one; the largest value puts it behind every known
            // size.
            case PreferRule::smaller: keys[r][s] = prints.sizes[s] < 0 ? INT64_MAX : prints.sizes[s]; break;
            }
    // The first difference decides, so a damaged file in a preferred folder still loses to a whole
    // one elsewhere, and by default a flac beats an mp3 of any bit rate.
    auto better = [&](std::uint32_t a, std::uint32_t b) {
        if (prints.missing[a] != prints.missing[b]) return !prints.missing[a];
        const bool da = facts_damaged(prints.facts[a]), db = facts_damaged(prints.facts[b]);
        if (da != db) return !da;
        for (const std::vector<std::int64_t>& k : keys)
            if (k[a] != k[b]) return k[a] < k[b];
        const AudioFacts &x = prints.facts[a], &y = prints.facts[b];
        const int cx = codec_key(x.codec, false), cy = codec_key(y.codec, false);
        if (cx != cy) return cx < cy;
        if (x.bit_rate != y.bit_rate) return x.bit_rate > y.bit_rate;  // unknown is -1
        if (x.sample_rate != y.sample_rate) return x.sample_rate > y.sample_rate;  // unknown is 0
        if (x.duration_ms != y.duration_ms) return x.duration_ms > y.duration_ms;  // unknown is -1
        // The slot number breaks the last tie, so no two slots compare equal; the ranks are then
        // distinct and do not depend on how std::sort treats equals.
        return a < b;
    };
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), better);
    std::vector<std::uint32_t> rank(n);
    // An order of 2, 0, 1 gives slot 2 rank 0, slot 0 rank 1 and slot 1 rank 2.
    for (std::size_t k = 0; k < n; ++k) rank[order[k]] = static_cast<std::uint32_t>(k);
    return rank;
}
