/*
 * Builds the argument list from a single command-line string where the platform supplies one, and
 * falls back to argv otherwise. The line is first split by quoting rules, and each argument
 * remembers whether a wildcard stood outside quotes, because the quotes are gone from its text
 * afterwards. Just the arguments so marked are looked up in their folder, and the names found take
 * the argument's place in the list.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/host.h"
#include "run/paths.h"
#include "text/utf8.h"

std::vector<CommandLineArg> split_command_line(const std::string& line)
{
    std::vector<CommandLineArg> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [&](std::size_t k) { return line[k] == ' ' || line[k] == '\t'; };
    // The program name: no escapes.
    {
        CommandLineArg program;
        if (i < n && line[i] == '"') {
            ++i;
            while (i < n && line[i] != '"') program.text += line[i++];
            if (i < n) ++i;
        } else {
            while (i < n && !blank(i)) program.text += line[i++];
        }
        args.push_back(program);
    }
    for (;;) {
        while (i < n && blank(i)) ++i;
        if (i >= n) break;
        CommandLineArg arg;
        bool quoted = false;
        // The loop ends at a blank outside quotes or at the end of the line, so an unclosed quote
        // takes in the rest. The argument is stored even when empty, which is how "" arrives as an
        // empty argument.
        while (i < n && (quoted || !blank(i))) {
            if (line[i] == '\\') {
                std::size_t backslashes = 0;
                while (i < n && line[i] == '\\') ++backslashes, ++i;
                // Backslashes are special only in front of a quote. With three of them, one
                // backslash and a literal quote are added; with two, one backslash is added and
                // the quote is left for the next round, where it opens or closes quoting.
                if (i < n && line[i] == '"') {
                    arg.text.append(backslashes / 2, '\\');
                    if (backslashes % 2) {
                        arg.text += '"';
                        ++i;
                    }
                } else {
                    arg.text.append(backslashes, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.text += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (line[i] == '*' || line[i] == '?')) arg.wildcard = true;
            arg.text += line[i++];
        }
        args.push_back(arg);
    }
    return args;
}

namespace {

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool match_from(const std::string& p, std::size_t pi, const std::string& s, std::size_t si)
{
    while (pi < p.size()) {
        if (p[pi] == '*') {
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return true;
            // Tries each length the star could cover, from nothing up to the whole rest of the
            // name. For *.mp3 and a.b.mp3 the first dot fails further on, and the second one
            // matches.
            for (std::size_t k = si; k <= s.size(); ++k)
                if (match_from(p, pi, s, k)) return true;
            return false;
        }
        if (si >= s.size()) return false;
        if (p[pi] == '?') {
            ++pi;
            // One character; a byte that is not part of one is a character of its own.
            si += std::max<std::size_t>(1, utf8_sequence_length(s, si));
            continue;
        }
        if (fold(p[pi]) != fold(s[si])) return false;
        ++pi, ++si;
    }
    return si == s.size();
}

} // namespace

bool wildcard_match(const std::string& pattern, const std::string& name)
{
    return match_from(pattern, 0, name, 0);
}

std::vector<std::string> expand_wildcards(const std::string& arg)
{
    const std::string folder = folder_of(arg);
    const std::string pattern = arg.substr(folder.size());
    std::vector<std::string> names;
    // A wildcard in the folder part alone expands nothing.
    if (pattern.find_first_of("*?") == std::string::npos) return {arg};
    // With an error code the iteration doesn't throw: a folder that cannot be opened gives no
    // names, and an error midway keeps those already found.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(to_fs_path(folder.empty() ? "." : folder), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = from_fs_path(it->path().filename());
        if (name == "." || name == "..") continue;
        if (wildcard_match(pattern, name)) names.push_back(name);
    }
    if (names.empty()) return {arg};
    // Sorted without regard to ASCII case, so a.mp3 comes before B.mp3; names equal but for case
    // fall back to byte order, which keeps the result the same on each run.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string fa = a, fb = b;
        for (char& c : fa) c = fold(c);
        for (char& c : fb) c = fold(c);
        return fa != fb ? fa < fb : a < b;
    });
    for (std::string& name : names) name = folder + name;
    return names;
}

Args program_arguments(int argc, char** argv)
{
    std::string line;
    if (!unicode_command_line(line)) return Args(argv, argv + argc);
    Args args;
    for (const CommandLineArg& a : split_command_line(line)) {
        if (!a.wildcard || args.empty()) {
            args.push_back(a.text);
            continue;
        }
        for (std::string& name : expand_wildcards(a.text)) args.push_back(std::move(name));
    }
    return args;
}
