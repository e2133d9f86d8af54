// The figures behind the default thresholds of 'match' and 'dupes': how low
// the bit error rate of unrelated music falls, and how many true copies lie
// below each threshold.
//
//   threshold_table PRINTS.jsonl LIST
//
// PRINTS.jsonl is the output of 'fpbatch run --json' over every file LIST
// names.  LIST has one line per file or pair:
//   window|TRACK|PATH           a window of real music from track TRACK
//   copy|KIND|ORIGINAL|COPY     a copy of ORIGINAL made as KIND says
//   other|KIND|ORIGINAL|COPY    the same, but one that lookups cannot find
//                               by design (another analysis family, another
//                               channel): shown, not counted as a copy
// Every two windows of different tracks are an unrelated pair; windows of
// one track are not counted as unrelated (music repeats itself).  Rates are
// taken at the best offset within 32 sub-fingerprints, as 'compare',
// 'match' and 'dupes' take them, over every pair (no index).  Files whose
// fingerprint is uninformative (silence, a steady tone) are left out, as
// the store leaves them out of lookups.  Prints Markdown tables.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "import/prints_jsonl.h"
#include "match/bit_errors.h"
#include "match/lookup.h"

namespace {

struct Window {
    std::string track, path;
    const Fingerprint* print = nullptr;
};

struct Copy {
    std::string kind, original, copy;
    bool counted = true;  // a true copy lookups should find
    double rate = 1.0;
    int offset = 0;
};

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = line.find('|', start);
        out.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

const double THRESHOLDS[] = {0.10, 0.15, 0.20, 0.25, 0.30, 0.32, 0.35, 0.38, 0.40};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: threshold_table PRINTS.jsonl LIST\n");
        return 2;
    }
    std::map<std::string, Fingerprint> prints;
    std::size_t failed = 0, uninformative = 0;
    {
        std::ifstream in(argv[1]);
        std::string line, error;
        while (std::getline(in, line)) {
            ParsedPrint p;
            if (!parse_print_line(line, p, error)) continue;
            if (p.status != Outcome::done) {
                ++failed;
                continue;
            }
            if (is_uninformative(p.values)) {
                ++uninformative;
                continue;
            }
            prints[p.path] = p.values;
        }
    }
    std::vector<Window> windows;
    std::vector<Copy> copies;
    std::size_t copies_missing = 0;
    {
        std::ifstream in(argv[2]);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f = split(line);
            if (f.size() == 3 && f[0] == "window") {
                auto it = prints.find(f[2]);
                if (it != prints.end()) windows.push_back({f[1], f[2], &it->second});
            } else if (f.size() == 4 && (f[0] == "copy" || f[0] == "other")) {
                auto a = prints.find(f[2]), b = prints.find(f[3]);
                if (a == prints.end() || b == prints.end()) {
                    ++copies_missing;
                    continue;
                }
                Copy c{f[1], f[2], f[3], f[0] == "copy"};
                BitErrors e = best_alignment(a->second, b->second);
                c.rate = error_rate(e);
                c.offset = e.offset;
                copies.push_back(c);
            }
        }
    }

    // Every pair of windows: the lowest rates of unrelated pairs and of
    // pairs from one track, and how many pairs fall below each threshold.
    const std::size_t n = windows.size();
    constexpr std::size_t BINS = 1000;  // rate histogram in steps of 0.001
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::vector<std::uint64_t>> hist(threads, std::vector<std::uint64_t>(BINS + 1, 0));
    struct Low {
        double rate;
        std::size_t a, b;
    };
    std::vector<std::vector<Low>> lows(threads), same_track(threads);
    std::atomic<std::size_t> next{0};
    auto work = [&](unsigned t) {
        for (std::size_t i; (i = next++) < n;) {
            for (std::size_t j = i + 1; j < n; ++j) {
                const double r = error_rate(best_alignment(*windows[i].print, *windows[j].print));
                if (windows[i].track == windows[j].track) {
                    same_track[t].push_back({r, i, j});
                    continue;
                }
                ++hist[t][std::min(BINS, static_cast<std::size_t>(r * BINS))];
                if (r < 0.40) lows[t].push_back({r, i, j});
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
    for (std::thread& th : pool) th.join();
    std::vector<std::uint64_t> h(BINS + 1, 0);
    std::vector<Low> low, same;
    for (unsigned t = 0; t < threads; ++t) {
        for (std::size_t k = 0; k <= BINS; ++k) h[k] += hist[t][k];
        low.insert(low.end(), lows[t].begin(), lows[t].end());
        same.insert(same.end(), same_track[t].begin(), same_track[t].end());
    }
    auto by_rate = [](const Low& x, const Low& y) { return x.rate < y.rate; };
    std::sort(low.begin(), low.end(), by_rate);
    std::sort(same.begin(), same.end(), by_rate);
    std::uint64_t pairs = 0;
    for (std::uint64_t c : h) pairs += c;
    std::map<std::string, int> tracks;
    for (const Window& w : windows) ++tracks[w.track];

    auto quantile = [&](double q) {
        const std::uint64_t want = static_cast<std::uint64_t>(q * static_cast<double>(pairs));
        std::uint64_t seen = 0;
        for (std::size_t k = 0; k <= BINS; ++k) {
            seen += h[k];
            if (seen > want) return static_cast<double>(k) / BINS;
        }
        return 1.0;
    };
    std::printf("Unrelated music: %zu windows of %zu tracks, %llu pairs of windows of different tracks "
                "(%zu files failed, %zu uninformative).\n\n",
                n, tracks.size(), static_cast<unsigned long long>(pairs), failed, uninformative);
    std::printf("| of the unrelated pairs | bit error rate |\n|---|---|\n");
    if (!low.empty()) std::printf("| lowest | %.4f |\n", low.front().rate);
    std::printf("| 0.001 %% lowest | %.3f |\n| 0.1 %% lowest | %.3f |\n| 1 %% lowest | %.3f |\n| median | %.3f |\n\n",
                quantile(0.00001), quantile(0.001), quantile(0.01), quantile(0.5));
    std::printf("Lowest unrelated pairs:\n\n");
    for (std::size_t k = 0; k < low.size() && k < 8; ++k)
        std::printf("    %.4f  %s  %s\n", low[k].rate, windows[low[k].a].path.c_str(), windows[low[k].b].path.c_str());
    std::printf("\nLowest pairs of windows of one track (repeated passages are the same audio):\n\n");
    for (std::size_t k = 0; k < same.size() && k < 5; ++k)
        std::printf("    %.4f  %s  %s\n", same[k].rate, windows[same[k].a].path.c_str(), windows[same[k].b].path.c_str());

    // The thresholds: unrelated pairs below, copies below.
    std::size_t counted = 0;
    for (const Copy& c : copies) counted += c.counted;
    std::printf("\n%zu true copies (%zu without two fingerprints left out).\n\n", counted, copies_missing);
    std::printf("| threshold | unrelated pairs below | true copies below |\n|---|---|---|\n");
    for (double t : THRESHOLDS) {
        std::size_t below = 0, found = 0;
        for (const Low& l : low) below += l.rate < t;
        for (const Copy& c : copies) found += c.counted && c.rate < t;
        std::printf("| %.2f | %zu | %.1f %% (%zu of %zu) |\n", t, below,
                    counted ? 100.0 * static_cast<double>(found) / static_cast<double>(counted) : 0.0, found,
                    counted);
    }

    // Each kind of copy.
    std::map<std::string, std::vector<const Copy*>> kinds;
    std::vector<std::string> order;
    for (const Copy& c : copies) {
        if (!kinds.count(c.kind)) order.push_back(c.kind);
        kinds[c.kind].push_back(&c);
    }
    std::printf("\nEach kind (\"other\": not counted above; the lookups cannot find it by design):\n");
    std::printf("\n| copy | files | mean rate | highest | below 0.15 | below 0.25 | below 0.30 | below 0.35 |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const std::string& kind : order) {
        const std::vector<const Copy*>& list = kinds[kind];
        double sum = 0, most = 0;
        std::size_t b15 = 0, b25 = 0, b30 = 0, b35 = 0;
        for (const Copy* c : list) {
            sum += c->rate;
            most = std::max(most, c->rate);
            b15 += c->rate < 0.15, b25 += c->rate < 0.25, b30 += c->rate < 0.30, b35 += c->rate < 0.35;
        }
        const double m = static_cast<double>(list.size());
        std::printf("| %s%s | %zu | %.3f | %.3f | %.0f %% | %.0f %% | %.0f %% | %.0f %% |\n", kind.c_str(), list[0]->counted ? "" : " (other)", list.size(),
                    sum / m, most, 100.0 * b15 / m, 100.0 * b25 / m, 100.0 * b30 / m, 100.0 * b35 / m);
    }
    return 0;
}
