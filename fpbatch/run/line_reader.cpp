/*
 * Cuts a stream into lines out of one fixed block that is refilled when used up. at_ and end_ mark
 * its unread part and carry over between calls, so the stream must not be read elsewhere
 * meanwhile.
 */
#include "run/line_reader.h"

#include <cstring>

LineReader::LineReader(std::FILE* f, std::size_t limit, char separator)
    : f_(f), limit_(limit), separator_(separator), block_(1 << 16)
{
}

LineReader::Got LineReader::next(std::string& line)
{
    line.clear();
    // One byte more than the limit is held, for a CR before the line end.
    const std::size_t hold = separator_ == '\n' ? limit_ + 1 : limit_;
    bool any = false, too_long = false;
    for (;;) {
        if (at_ == end_) {
            at_ = 0;
            end_ = std::fread(block_.data(), 1, block_.size(), f_);
            if (end_ == 0) break;
        }
        any = true;
        const char* from = block_.data() + at_;
        const void* found = std::memchr(from, separator_, end_ - at_);
        const std::size_t n = found ? static_cast<std::size_t>(static_cast<const char*>(found) - from) : end_ - at_;
        if (!too_long) {
            // Checked before appending, so line never grows past hold, however long the input line
            // is.
            if (line.size() + n > hold) {
                too_long = true;
                line.clear();
            } else {
                line.append(from, n);
            }
        }
        at_ += found ? n + 1 : n;
        if (found) break;
    }
    if (!any) return Got::end;
    ++number_;
    if (!too_long && separator_ == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    // With a limit of 4096, 4097 bytes fit in hold; they pass only if the last was a CR, dropped
    // above.
    if (too_long || line.size() > limit_) {
        line.clear();
        return Got::too_long;
    }
    return Got::line;
}
