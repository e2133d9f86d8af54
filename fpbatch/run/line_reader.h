// Reading text that comes from outside a line at a time, with a bound on
// how much of one line is held: a line longer than any the reader expects
// is read to its end and passed over, so that /dev/zero, a FIFO or any
// endless input is read in bounded memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class LineReader {
public:
    // Lines end at separator ('\n', or '\0' for NUL-separated names); with
    // '\n' a CR before the end is dropped.  limit is the longest line (in
    // bytes, without its end) handed on.
    LineReader(std::FILE* f, std::size_t limit, char separator = '\n');

    enum class Got {
        line,      // line holds the next line
        too_long,  // the next line had more than limit bytes; line is empty
        end,       // the input is at its end (or cannot be read: see failed())
    };

    // The next line, without its end.  A last line without an end counts.
    Got next(std::string& line);

    // Lines read so far: the number of the one next() just gave, from 1.
    std::size_t number() const { return number_; }

    // True when reading failed (rather than reached the end).
    bool failed() const { return std::ferror(f_) != 0; }

private:
    std::FILE* f_;
    std::size_t limit_;
    char separator_;
    std::vector<char> block_;
    std::size_t at_ = 0, end_ = 0;
    std::size_t number_ = 0;
};
