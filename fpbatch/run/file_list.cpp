/*
 * Expands the names a command is given into a flat list of batch entries. read_file_list cleans
 * each name from a list and passes it to add_input, which appends it or hands a folder to
 * walk_folder; that recurses and filters files through has_audio_extension. The entries and
 * warnings are passed down by reference and only appended to, so results build up across calls in
 * input order. A folder that cannot be opened or an overlong name becomes a warning, and the
 * remaining names are still read.
 */
#include "run/file_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "run/line_reader.h"
#include "run/paths.h"

namespace fs = std::filesystem;

namespace {

// Extensions of the formats a decoder plugin may read, lower case.
const char* const AUDIO_EXTENSIONS[] = {
    "3gp", "aac", "ac3", "aif", "aifc", "aiff", "alac", "amr", "ape", "au", "caf", "dff", "dsf", "dts",
    "eac3", "flac", "m4a", "m4b", "mka", "mp2", "mp3", "mp4", "mpc", "oga", "ogg", "opus", "ra", "shn",
    "spx", "tak", "tta", "w64", "wav", "weba", "webm", "wma", "wv",
};

// Adds the files beneath folder (given as the user spelt it) in name order.
void walk_folder(const std::string& folder, const InputOptions& options, std::vector<BatchEntry>& entries,
                 InputProblems& problems)
{
    std::error_code ec;
    fs::directory_iterator it(to_fs_path(folder), ec);
    if (ec) {
        problems.warnings.push_back("cannot read the folder '" + folder + "' (" + ec.message() + "); left out");
        return;
    }
    struct Child {
        std::string name;
        bool folder;
    };
    // Directory iteration has no set order, so the children are gathered and sorted before the
    // first is added or descended into.
    std::vector<Child> children;
    for (const fs::directory_entry& e : it) {
        std::string name = from_fs_path(e.path().filename());
        if (name.empty() || name[0] == '.') continue;
        std::error_code kind_ec;
        // Links to folders are not followed, so no walk can loop.
        bool is_link = e.is_symlink(kind_ec);
        // is_directory follows links, so a link to a file gives false here and is kept like a
        // file. A kind that cannot be read also gives false, which leaves the entry to the
        // extension test below.
        bool is_folder = e.is_directory(kind_ec);
        if (is_folder && is_link) continue;
        if (!is_folder && !options.all_files && !has_audio_extension(name)) continue;
        children.push_back({name, is_folder});
    }
    // Names compare byte by byte, so "B.wav" comes before "a.wav".
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    for (const Child& c : children) {
        std::string path = join_path(folder, c.name);
        if (c.folder) walk_folder(path, options, entries, problems);
        else entries.push_back({path, false});
    }
}

} // namespace

bool has_audio_extension(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    // "a.tar.FLAC" goes on with "FLAC", but ".mp3" has its only dot at 0 and counts as a name
    // without an extension.
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* known : AUDIO_EXTENSIONS)
        if (ext == known) return true;
    return false;
}

void add_input(const std::string& name, const InputOptions& options, std::vector<BatchEntry>& entries,
               InputProblems& problems)
{
    std::error_code ec;
    // is_directory follows links, so a link to a folder is walked when it is named here, unlike
    // one met inside a walk.
    if (!name.empty() && fs::is_directory(to_fs_path(name), ec)) walk_folder(name, options, entries, problems);
    else entries.push_back({name, false});
}

bool read_file_list(const std::string& list, const InputOptions& options, std::vector<BatchEntry>& entries,
                    InputProblems& problems, std::vector<std::string>* names)
{
    std::FILE* f = list == "-" ? stdin : open_for_reading(list);
    if (!f) return false;
    LineReader lines{f, MAX_LIST_NAME_BYTES, options.null_separated ? '\0' : '\n'};
    std::string name;
    for (LineReader::Got got; (got = lines.next(name)) != LineReader::Got::end;) {
        if (got == LineReader::Got::too_long) {
            problems.warnings.push_back(list + ":" + std::to_string(lines.number()) + ": a name of more than " +
                                        std::to_string(MAX_LIST_NAME_BYTES) +
                                        " bytes, longer than any path; left out");
            // next() has already read to the end of the long name, so the following name starts
            // cleanly.
            continue;
        }
        if (!options.null_separated)
            while (!name.empty() && name.back() == '\r') name.pop_back();
        if (lines.number() == 1 && name.compare(0, 3, "\xEF\xBB\xBF") == 0) name.erase(0, 3);  // a UTF-8 byte-order mark
        if (!name.empty()) {
            const std::string given = name_from_list(name);
            // This records a folder's own name, before add_input replaces it with the files
            // beneath it.
            if (names) names->push_back(given);
            add_input(given, options, entries, problems);
        }
    }
    // failed() reads the stream's error flag, so it must be asked before fclose.
    const bool ok = !lines.failed();
    if (f != stdin) std::fclose(f);
    return ok;
}
