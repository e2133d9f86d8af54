// Writes a synthetic library as 'run --json' lines for 'fpbatch import'
// (bench/store_scale.sh): FILES prints, of which the first 80 % are random
// originals and the rest two copies of each of the first FILES / 20
// originals, with a bit error rate drawn from 0 to 0.10 and a shift from
// -32 to +32 sub-fingerprints, as bench_store makes them.  Line k is row
// k + 1 of a store the lines are imported into; the copies of original k
// are lines FILES * 0.8 + 2k and the next.
//
//   library_prints FILES > prints.jsonl
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fpbatch/support/synthetic_prints.h"
#include "match/bit_errors.h"

int main(int argc, char** argv)
{
    const long files = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (files < 10) {
        std::fprintf(stderr, "usage: library_prints FILES (at least 10)\n");
        return 2;
    }
    const long originals = files / 10 * 8;
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> rate(0.0, 0.10);
    std::uniform_int_distribution<int> shift(-MAX_OFFSET, MAX_OFFSET);
    std::vector<Fingerprint> copied;  // the originals that have copies
    std::string line;
    for (long i = 0; i < files; ++i) {
        Fingerprint words;
        if (i < originals) {
            words = synthetic::random_print(gen);
            if (i < (files - originals) / 2) copied.push_back(words);
        } else {
            words = synthetic::noisy_copy(copied[static_cast<std::size_t>((i - originals) / 2)], rate(gen), shift(gen), gen);
        }
        char head[128];
        std::snprintf(head, sizeof head, "{\"index\":%ld,\"path\":\"/library/artist %03ld/album %02ld/track %07ld.flac\",", i,
                      i % 997, i % 13, i);
        line = head;
        line += "\"status\":\"done\",\"values\":[";
        for (std::size_t k = 0; k < words.size(); ++k) {
            line += std::to_string(words[k]);
            line += k + 1 < words.size() ? ',' : ']';
        }
        line += "}\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
