/*
 * Prepares paths for scripts and compares paths written for two systems. The quoting functions
 * each build a new string one character at a time, so a name cannot end its literal or comment
 * early. same_place_elsewhere first uses windows_spelling to demand one path of each style, then
 * brings both through common_spelling and compares the bytes.
 */
#include "run/file_actions.h"

#include <cstdio>

#include "run/file_identity.h"
#include "store/store.h"
#include "text/utf8.h"

std::string shell_quoted(const std::string& path)
{
    std::string out = "'";
    // Closes the quotes, adds an escaped quote and opens them again: don't becomes 'don'\''t'.
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool powershell_quoted(const std::string& path, std::string& out)
{
    out = "'";
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t n = utf8_sequence_length(path, i);
        // On this return out holds an unfinished literal, so it is of use only after true.
        if (n == 0) return false;
        const char32_t c = utf8_code_point(path, i, n);
        const std::string ch = path.substr(i, n);
        out += ch;
        // PowerShell ends a single-quoted string at any of these, and reads
        // two of them as one.
        if (c == U'\'' || (c >= 0x2018 && c <= 0x201b)) out += ch;
        i += n;
    }
    out += "'";
    return true;
}

std::string comment_text(const std::string& text)
{
    std::string out;
    // Unsigned, as a negative char from a UTF-8 sequence would pass the c < 0x20 test and be
    // escaped.
    for (unsigned char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

bool windows_spelling(const std::string& path)
{
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || path.compare(0, 2, "\\\\") == 0;
}

namespace {

// The one spelling both systems' paths are compared in: the first map
// holding the path applied, then Z:\ as / and '\\' as '/'.
std::string common_spelling(const std::string& path, const std::vector<SpellingMap>& maps)
{
    std::string p = path;
    for (const SpellingMap& m : maps) {
        std::string from = m.from;
        while (from.size() > 1 && (from.back() == '/' || from.back() == '\\')) from.pop_back();
        if (p == from || path_beneath(p, from)) {
            // With FROM /mnt/m/ and TO M:\, /mnt/m/a.flac becomes M:\/a.flac here and M:/a.flac at
            // the end, the same as M:\a.flac gives.
            p = m.to + p.substr(from.size());
            break;
        }
    }
    // A backslash is an ordinary character in a POSIX name, so it is changed only if the path was
    // a Windows one before or after mapping.
    const bool windows = windows_spelling(path) || windows_spelling(p);
    if (windows_spelling(p) && (p[0] == 'Z' || p[0] == 'z')) p = p.substr(2);
    if (windows)
        for (char& c : p)
            if (c == '\\') c = '/';
    // A map's TO may end in a separator of its own.
    std::string out;
    for (char c : p)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
}

} // namespace

bool same_place_elsewhere(const std::string& a, const std::string& b, const std::vector<SpellingMap>& maps)
{
    if (windows_spelling(a) == windows_spelling(b)) return false;
    return common_spelling(a, maps) == common_spelling(b, maps);
}
