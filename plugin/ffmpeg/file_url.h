// The URL under which FFmpeg's file protocol opens a path as the worker
// hands it over.
#pragma once

// "file:" followed by the path, which on Windows is converted from the ANSI
// code page (the batch file's encoding) to UTF-8 (what FFmpeg's file
// protocol expects).  The "file:" prefix keeps a colon in the name from
// being read as a protocol.  Returns a string to free with std::free, or
// null when out of memory or when the path is not valid in the code page.
char* file_url(const char* path);
