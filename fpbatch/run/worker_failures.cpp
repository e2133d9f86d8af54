/*
 * Explains why files of a worker failed, either from how its process ended or by running a second
 * fpbatch over them. A diagnosis goes through files_to_diagnose, start_diagnosis and end_diagnosis
 * in turn, and the Diagnosis carries the file names between the last two. Output lines are matched
 * to files by position alone, so diagnosis.files must have the same order as the paths given to
 * start_diagnosis, which does not fill it in.
 */
#include "run/worker_failures.h"

#include <cstdio>

#include "platform/platform.h"
#include "run/diagnose.h"
#include "run/paths.h"

std::string describe_abnormal_end(const ChildOutcome& o)
{
    char buf[96];
    switch (o.end) {
    case ChildEnd::signalled:
        std::snprintf(buf, sizeof buf, "the worker died from signal %d", o.code);
        return buf;
    case ChildEnd::exited:
        // Windows reports a crash as a large status code that is negative as an int: -1073741819
        // is printed as 0xc0000005, the form in which such codes are known.
        if (o.code < 0 || o.code > 255)
            std::snprintf(buf, sizeof buf, "the worker exited with code 0x%08x",
                          static_cast<unsigned>(o.code));
        else
            std::snprintf(buf, sizeof buf, "the worker exited with code %d", o.code);
        return buf;
    case ChildEnd::lost:
    case ChildEnd::running: break;
    }
    return "the worker's end could not be determined";
}

std::vector<std::size_t> files_to_diagnose(const std::vector<std::size_t>& batch_files, const WaitingResults& results)
{
    std::vector<std::size_t> files;
    for (std::size_t i : batch_files) {
        // Looked up with find, since indexing would add an empty result for a file that has none
        // yet; such files are skipped.
        auto r = results.find(i);
        if (r != results.end() && r->second.code == STATUS_FAILED && r->second.reason == UNDIAGNOSED_FAILURE)
            files.push_back(i);
    }
    return files;
}

ChildProcess* start_diagnosis(const std::string& self, const std::string& plugin, const std::string& folder,
                              std::size_t batch_number, const std::vector<std::string>& paths,
                              Diagnosis& diagnosis)
{
    std::vector<BatchEntry> part;
    for (const std::string& path : paths) part.push_back({path, false});
    // Batch number 3 gives diagnosis3.fpb and diagnosis3.txt, so diagnoses sharing a folder need
    // different numbers.
    diagnosis.batch = join_path(folder, "diagnosis" + std::to_string(batch_number) + ".fpb");
    diagnosis.output = join_path(folder, "diagnosis" + std::to_string(batch_number) + ".txt");
    if (!write_whole_file(diagnosis.batch, batch_file_bytes(part, 0))) return nullptr;
    const char* argv[] = {self.c_str(), DIAGNOSE_COMMAND, plugin.c_str(), diagnosis.batch.c_str(), nullptr};
    ChildProcess* child = child_start(argv, diagnosis.output.c_str());
    if (!child) remove_diagnosis_files(diagnosis);
    return child;
}

void end_diagnosis(const Diagnosis& diagnosis, bool completed, WaitingResults& results)
{
    if (completed) {
        bool ok = false;
        std::vector<unsigned char> text = read_file_bounded(diagnosis.output, 65536, ok);
        std::size_t k = 0, start = 0;
        // Only lines ended by a newline count, so a reason cut off at the end is dropped, as are
        // lines beyond the last file.
        for (std::size_t p = 0; ok && p < text.size() && k < diagnosis.files.size(); ++p) {
            if (text[p] != '\n') continue;
            std::string reason(text.begin() + static_cast<std::ptrdiff_t>(start),
                               text.begin() + static_cast<std::ptrdiff_t>(p));
            if (!reason.empty() && reason.back() == '\r') reason.pop_back();
            // An empty line keeps the generic reason but still uses up its file: for files 4 and
            // 9, an empty line followed by "bad header" changes only file 9.
            if (!reason.empty()) results[diagnosis.files[k]].reason = reason;
            ++k;
            start = p + 1;
        }
    }
    remove_diagnosis_files(diagnosis);
}

void remove_diagnosis_files(const Diagnosis& diagnosis)
{
    delete_file(diagnosis.batch.c_str());
    delete_file(diagnosis.output.c_str());
}
