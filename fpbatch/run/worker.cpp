/*
 * Locates the worker executable, tests whether it can be used where it lies, and copies it with
 * its plugin into another folder on request. An unknown default path comes out empty, which
 * check_worker turns into an error message. Both the write probe and the plugin lookup start from
 * the link-resolved folder, because a worker reached through a link still works beside its real
 * file.
 */
#include "run/worker.h"

#include <filesystem>
#include <system_error>

#include "batch/worker_files.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/paths.h"

std::string default_worker_path()
{
    char self[PLATFORM_MAX_PATH];
    if (!own_executable_path(self, sizeof self)) return std::string();
    return folder_of(self) + WORKER_FILE;
}

std::string worker_folder(const std::string& worker)
{
    // The worker names its exchange file and finds its plugin beside its
    // own executable file, with links resolved.
    std::string real;
    if (resolve_links(worker.c_str(), real)) return folder_of(real);
    return folder_of(worker);
}

// The returned text is the verdict, and empty means usable. writable_out is set only after the
// worker file has been found, so a caller must look at the message before reading it.
std::string check_worker(const std::string& worker, std::string& warning, bool* writable_out)
{
    warning.clear();
    if (worker.empty())
        return "cannot tell where fpbatch itself lies, so the worker cannot be found; "
               "name it with --worker PATH";
    if (!file_exists(worker.c_str()))
        return "no worker at '" + worker + "'; install fpworker beside fpbatch or name it "
               "with --worker PATH";
    // The worker writes an exchange file into its own folder.  The probe is
    // a new file of fpbatch's own: never a link or anything already there.
    const std::string folder = worker_folder(worker);
    // Someone else's file under the first name only moves the probe on.
    const std::string stem = folder + ".fpbatch_probe_" + std::to_string(current_process_id());
    bool writable = false;
    // The names tried are the bare stem and then the stem with _1 to _7; for process 120 the
    // second is .fpbatch_probe_120_1. The first file that can be created settles the question and
    // is deleted at once.
    for (int attempt = 0; attempt < 8 && !writable; ++attempt) {
        const std::string probe = attempt ? stem + "_" + std::to_string(attempt) : stem;
        if (create_new_file(probe.c_str())) {
            delete_file(probe.c_str());
            writable = true;
        }
    }
    // A caller that passes writable_out decides for itself what an unwritable folder means, so the
    // plugin check below still runs for it.
    if (writable_out) *writable_out = writable;
    else if (!writable)
        return "the worker's folder '" + (folder.empty() ? std::string(".") : folder) +
               "' is not writable, but the worker writes its temporary file there; "
               "install it into a writable folder";
    std::string plugin = folder + PLUGIN_RELATIVE_PATH;
    if (!file_exists(plugin.c_str()))
        warning = "no decoder plugin at '" + plugin + "': the worker will process no file";
    return std::string();
}

bool copy_worker(const std::string& folder, const std::string& worker, const std::string& target,
                 std::string& problem)
{
    namespace fs = std::filesystem;
    std::string real = worker;
    resolve_links(worker.c_str(), real);
    const fs::path from = to_fs_path(system_to_utf8(real));
    const fs::path to = to_fs_path(system_to_utf8(target));
    const fs::path plugin = to_fs_path(system_to_utf8(folder + PLUGIN_RELATIVE_PATH));
    std::error_code ec;
    // Without copy options this fails when the target file exists, so target must not already hold
    // a worker.
    fs::copy_file(from, to / WORKER_FILE, ec);
    // A plugin that does not exist leaves ec clear, so the copy succeeds without one; an error
    // while looking it up makes the whole copy fail.
    if (!ec && fs::exists(plugin, ec)) {
        fs::create_directory(to / PLUGIN_FOLDER, ec);
        if (!ec) fs::copy_file(plugin, to / PLUGIN_FOLDER / PLUGIN_FILE, ec);
    }
    if (!ec) return true;
    problem = "the worker's folder is not writable, and a private copy of the worker could not be made in '" +
              target + "' (" + ec.message() + ")";
    return false;
}
