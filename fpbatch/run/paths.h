// Paths as fpbatch holds them: the user's own spelling, in UTF-8 on Windows
// (bytes as given on POSIX), joined and split with the platform's
// separators, and opened or looked at through the standard library.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// True for a path separator ('/' everywhere, also '\\' on Windows).
bool is_separator(char c);

// True when the last part of path ('/' and '\\' both separate parts here),
// cut at its first '.' or ':' and without trailing spaces, is a name Windows
// keeps for a device in every folder, in any case: CON, PRN, AUX, NUL,
// COM1 to COM9 and LPT1 to LPT9 (also with a superscript 1, 2 or 3, in
// UTF-8).  "nul.wav" or "C:\\Music\\Con.mp3" opens a device there, never a
// file.
bool is_windows_device_name(const std::string& path);

// folder + separator + name; no second separator when folder ends in one.
std::string join_path(const std::string& folder, const std::string& name);

// Folder part of a path, with its trailing separator; "" for a bare name.
std::string folder_of(const std::string& path);

// The path as the standard library's file-system functions take it, and back.
std::filesystem::path to_fs_path(const std::string& path);
std::string from_fs_path(const std::filesystem::path& path);

// True when something is at path (fpbatch's own spelling, UTF-8 on Windows,
// so looked at through the wide API there), links followed.
bool path_exists(const std::string& path);

// Opens a file for binary reading; null when it cannot be opened.
std::FILE* open_for_reading(const std::string& path);

// The path in the system's 8-bit encoding, for the worker (batch records,
// its command line) and the platform's narrow file functions.  On Windows:
// the ANSI code page, exactly; where a name has no form there, the short
// (8.3) name of an existing path; else false with the reason in problem.
// On POSIX: the path itself.
bool system_form(const std::string& path, std::string& out, std::string& problem);

// system_form, or the path as it is where there is none (the file function
// then fails on it like on a missing file).
std::string system_form(const std::string& path);

// A name read from a list file: as it is when valid UTF-8, else (Windows)
// taken as the ANSI code page and converted.
std::string name_from_list(const std::string& name);
