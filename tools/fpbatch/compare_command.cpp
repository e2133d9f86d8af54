// fpbatch compare: the bit error rate between two fingerprints.
#include <cstdio>
#include <vector>

#include "command_support.h"
#include "commands.h"
#include "compare.h"
#include "format.h"
#include "help.h"
#include "json.h"
#include "platform/process.h"
#include "runner.h"

namespace {

// Puts the fingerprint of a batch record into print.  Returns an exit code to
// end with (message printed), or -1 when it has the fingerprint.
int record_print(const CompareSource& s, const std::string& operand, Fingerprint& print)
{
    Batch batch;
    if (const char* problem = load_problem(load_batch_file(s.path.c_str(), batch))) {
        error_message("compare", "'" + s.path + "' " + problem);
        return EXIT_IO;
    }
    // Indexes count from 0, so an index equal to the count is already past the end: a batch of 3
    // records takes 0 to 2. It counts as a mistake on the command line, not as a file error. The
    // count is copied first because the message is built after the batch is released.
    if (s.index >= batch.count) {
        std::size_t count = batch.count;
        release_batch(batch);
        return usage_error("compare", "'" + s.path + "' has " + std::to_string(count) +
                                          " records, numbered 0 to " + std::to_string(count - 1));
    }
    const BatchRecord& rec = batch.records[s.index];
    // rec refers into the batch, so the status and the words are both taken out before
    // release_batch; using rec after that would touch released records.
    std::int32_t status = record_status(rec);
    print = record_fingerprint(rec);
    release_batch(batch);
    if (status != STATUS_DONE) {
        error_message("compare", "record " + operand + " has no fingerprint (status " +
                                     outcome_word(outcome_of_status(status)) + ", " + std::to_string(status) +
                                     ")");
        return EXIT_SOME_FAILED;
    }
    // Exit codes are 0 or greater, so -1 cannot be mistaken for one; callers test code >= 0 to see
    // whether to stop.
    return -1;
}

// Fingerprints the audio sources among the two with one worker run.  Returns
// an exit code to end with (message printed), or -1 when every print is set.
int audio_prints(const CompareSource (&sources)[2], RunSettings settings, Fingerprint (&prints)[2])
{
    // Sources go in as A then B with records left out, and the loop over the results below relies
    // on that order. With two records the list stays empty and no worker is needed.
    std::vector<BatchEntry> audio;
    for (const CompareSource& s : sources)
        if (!s.is_record) audio.push_back({s.path, false});
    if (audio.empty()) return -1;

    interrupt_watch();
    if (!resolve_worker("compare", settings.worker)) return EXIT_IO;
    // settings is a by-value copy, so this and the resolved worker path stay within this function.
    settings.jobs = 1;
    std::vector<FileResult> results;
    RunEnd end = run_files(audio, settings, RunCallbacks{}, results);
    if (end == RunEnd::no_temp) {
        error_message("compare", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    if (end == RunEnd::interrupted) {
        error_message("compare", "interrupted");
        return EXIT_INTERRUPTED;
    }
    // next counts audio sources only, while k counts both. If A is a record and B an audio file,
    // results[0] belongs to prints[1].
    std::size_t next = 0;
    for (int k = 0; k < 2; ++k) {
        if (sources[k].is_record) continue;
        const FileResult& r = results[next++];
        if (r.outcome != Outcome::done) {
            error_message("compare", "'" + r.path + "' could not be fingerprinted: " + r.reason);
            return EXIT_SOME_FAILED;
        }
        prints[k] = r.values;
    }
    return -1;
}

} // namespace

int command_compare(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("compare", args, {{"json", 0, false}, {"worker", 0, true}, {"timeout", 0, true}},
                     items, help))
        return EXIT_USAGE;
    // Help is answered before the operands are counted, so it works without A and B.
    if (help) return print_help("compare"), EXIT_OK;
    bool json = false;
    RunSettings settings;
    std::vector<std::string> operands;
    for (const Item& it : items) {
        if (it.name == "json") json = true;
        else if (it.name == "worker") settings.worker = it.value;
        else if (it.name == "timeout") {
            if (!parse_timeout("compare", it.value, settings.timeout_ms)) return EXIT_USAGE;
        } else operands.push_back(it.value);
    }
    if (operands.size() != 2) return usage_error("compare", "name exactly two fingerprints, A and B");

    // Records are read from their batch files; audio files go through one
    // worker run together.
    const CompareSource sources[2] = {parse_compare_source(operands[0]), parse_compare_source(operands[1])};
    Fingerprint prints[2];
    for (int k = 0; k < 2; ++k) {
        if (!sources[k].is_record) continue;
        // Records are settled first, so a bad batch file or index ends the command before any
        // worker is started.
        if (int code = record_print(sources[k], operands[k], prints[k]); code >= 0) return code;
    }
    if (int code = audio_prints(sources, settings, prints); code >= 0) return code;

    BitErrors direct = bit_errors_at(prints[0], prints[1], 0);
    BitErrors best = best_alignment(prints[0], prints[1]);
    // The verdict rests on the best offset, because a small shift at the start can make the direct
    // rate high even for the same recording.
    const char* verdict = rate_verdict(error_rate(best));
    if (json) {
        print_line(json_comparison(operands[0], operands[1], direct, best, verdict));
    } else {
        for (const std::string& line : comparison_lines(operands[0], operands[1], direct, best, verdict))
            print_line(line);
    }
    // Flushing here brings out a failed write of buffered output while the exit code can still
    // report it.
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_IO;
}
