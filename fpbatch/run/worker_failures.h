// Why the files of a worker have no fingerprint: how the worker ended when
// it did not end normally, and the diagnosis of the files it failed, which a
// child fpbatch makes through the worker's plugin (diagnose.h) so that a
// plugin that crashes or hangs costs only the diagnosis.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/process.h"
#include "run/batch_io.h"

// The reason for every file of a worker that was killed by a signal, exited
// with a code other than 0 or whose end is unknown.
std::string describe_abnormal_end(const ChildOutcome& outcome);

// A diagnosis running: its files (input indices, in its order), and its
// batch file and output in the temporary folder.
struct Diagnosis {
    std::vector<std::size_t> files;
    std::string batch;
    std::string output;
};

// The files of a batch (input indices) that the worker failed without a
// particular reason (UNDIAGNOSED_FAILURE).
std::vector<std::size_t> files_to_diagnose(const std::vector<std::size_t>& batch_files, const WaitingResults& results);

// Starts "self --diagnose plugin BATCH" for the paths (as batch records
// hold them), its files named after batch_number in folder; null, with
// nothing left behind, when it cannot be started.  Sets diagnosis' batch
// and output.
ChildProcess* start_diagnosis(const std::string& self, const std::string& plugin, const std::string& folder,
                              std::size_t batch_number, const std::vector<std::string>& paths,
                              Diagnosis& diagnosis);

// Puts the reasons a completed diagnosis printed into the results of its
// files (one a line, in its order); a diagnosis that did not complete leaves
// the generic reason.  Removes its files.
void end_diagnosis(const Diagnosis& diagnosis, bool completed, WaitingResults& results);

// Removes the diagnosis' batch file and output.
void remove_diagnosis_files(const Diagnosis& diagnosis);
