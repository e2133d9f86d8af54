// What fpbatch does to files a person asked it to act on (dupes --move-to,
// --link, --trash, --script): move without replacing, replace by a hard
// link, put into the system's trash, and quote a name for a script.  Every
// file made here is created exclusively: an existing file is never written
// over.  Paths are fpbatch's own spelling (paths.h).  Each action returns
// false with the reason in why ("on another file system than the kept
// copy"), leaving the file as it was.
//
//   std::string why;
//   if (!move_without_replacing("/m/a.flac", "/dupes/a.flac", why)) report(why);
#pragma once

#include <string>
#include <vector>

// Moves the file at from to to, making to's folders; never over something
// at to.  Across file systems the file is copied (with its modification
// time) into a file created exclusively, the copy compared byte for byte
// with the original, and only then is the original removed.
bool move_without_replacing(const std::string& from, const std::string& to, std::string& why);

// Replaces the file at copy by a hard link to kept, where the file system
// allows it (the same device): the link is made under a name of its own,
// created exclusively beside copy, then renamed over copy, so copy is at
// every moment either the old file or the link.
bool link_over(const std::string& kept, const std::string& copy, std::string& why);

// Puts the file into the system's trash, from where a person can restore
// it: on Linux the freedesktop.org trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash): the file into files/NAME and its original path and
// deletion time into info/NAME.trashinfo, NAME made unique with an
// exclusively created info file; on Windows the Recycle Bin.  where: where
// it went (the trash's file), or "" where the system does not say.
bool move_to_trash(const std::string& path, std::string& where, std::string& why);

// path as one word of a POSIX shell command: in single quotes, each ' as
// '\''.  Every byte other than ' stands for itself inside single quotes
// (newlines, $, `, \, bytes that are not UTF-8), and a name that begins
// with - stays a name after "rm --".
std::string shell_quoted(const std::string& path);

// path as a PowerShell string literal: in single quotes, each of the
// characters PowerShell takes for a single quote (' and U+2018 to U+201B)
// doubled.  False when path is not UTF-8, which a PowerShell script (read as
// UTF-8) cannot spell.
bool powershell_quoted(const std::string& path, std::string& out);

// text fit for a comment line of a script: control characters, DEL and the
// backslash as \n, \t, \xHH and \\ (a newline in a name would end the
// comment and start a command).
std::string comment_text(const std::string& text);

// A spelling of one system's folder in another's: FROM=TO of dupes --map.
struct SpellingMap {
    std::string from, to;
};

// Whether a path is spelled as Windows spells one (a drive, "C:\...", or a
// network path, "\\server\...") rather than as POSIX does ("/...").
bool windows_spelling(const std::string& path);

// Whether a and b, one spelled as Windows spells paths and one as POSIX
// does, may name the same file: the first map whose FROM holds a path gives
// its TO instead, then Windows' drive Z: (where wine shows the POSIX root)
// is read as "/" and '\\' as '/'; the two must then be the same bytes.
bool same_place_elsewhere(const std::string& a, const std::string& b, const std::vector<SpellingMap>& maps);
