// Finding the worker and checking it before a run, and the private copy of
// it (with its plugin) that runs where the worker's own folder is not
// writable.
#pragma once

#include <string>

// Worker path beside the running fpbatch; empty when its own path is unknown.
std::string default_worker_path();

// The folder the worker's executable really lies in (links resolved), with
// its trailing separator: where it finds its plugin and writes its exchange
// file.
std::string worker_folder(const std::string& worker);

// Checks a worker before a run.  Returns an error message (what is wrong and
// what to do) when the worker cannot be used at all; puts a warning about a
// missing decoder plugin into warning.
// With writable given, a folder that is not writable is no error: writable
// says whether it is.
std::string check_worker(const std::string& worker, std::string& warning, bool* writable = nullptr);

// Copies the worker (really in folder) and its plugin into target; false,
// with the reason in problem, when that fails.
bool copy_worker(const std::string& folder, const std::string& worker, const std::string& target,
                 std::string& problem);
