#include "run/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/process.h"

namespace {

constexpr std::uint64_t REDRAW_MS = 100;

std::string duration(std::uint64_t seconds)
{
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                      static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    return buf;
}

} // namespace

std::string progress_line(const RunProgress& p, int columns)
{
    double seconds = static_cast<double>(p.elapsed_ms) / 1000.0;
    std::string rate = "-- files/s";
    std::string left = "--:--";
    // Files the running workers have done count as far as they are known.
    const std::size_t done = std::min(p.total, p.finished + p.decoded);
    if (done > 0 && seconds > 0) {
        double r = static_cast<double>(done) / seconds;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f files/s", r);
        rate = buf;
        left = duration(static_cast<std::uint64_t>(static_cast<double>(p.total - done) / r + 0.5));
    }
    char buf[192];
    std::snprintf(buf, sizeof buf, " %zu/%zu files, %zu failed", done, p.total, p.failed);
    const std::string counts = buf;
    std::snprintf(buf, sizeof buf, ", %u running", p.running);
    const std::string running = buf;
    const std::string elapsed = ", " + duration(p.elapsed_ms / 1000) + " elapsed";
    const std::string timing = ", " + rate + ", " + left + " left";

    // The fullest text that leaves room for a bar of at least 10 cells; the
    // bar takes what is left of the line, at most 40 cells.
    const std::string tails[] = {counts + running + elapsed + timing, counts + timing, counts};
    for (const std::string& tail : tails) {
        int width = columns - 1 - static_cast<int>(tail.size()) - 2;
        if (width < 10) continue;
        if (width > 40) width = 40;
        std::size_t filled = p.total ? done * static_cast<std::size_t>(width) / p.total : 0;
        std::string line = "[";
        line.append(filled, '#');
        line.append(static_cast<std::size_t>(width) - filled, '.');
        line += ']';
        return line + tail;
    }
    // Too narrow for a bar: the counts alone, cut to fit.
    std::string line = (counts + timing).substr(1);
    if (columns > 1 && static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<std::size_t>(columns - 1));
    return line;
}

ProgressBar progress_start(bool show)
{
    ProgressBar bar;
    bar.enabled = show && stream_is_terminal(StdStream::error);
    return bar;
}

void progress_update(ProgressBar& bar, const RunProgress& progress)
{
    if (!bar.enabled) return;
    std::uint64_t now = monotonic_ms();
    const std::size_t done = progress.finished + progress.decoded;
    if (done == bar.last_finished && bar.drawn && now - bar.last_ms < REDRAW_MS) return;
    int columns = terminal_columns(StdStream::error);
    if (columns <= 0) columns = 80;
    std::string line = progress_line(progress, columns);
    // Overwrite the old line; pad with spaces where it was longer.
    std::string out(1, '\r');
    out += line;
    if (bar.drawn > line.size()) out.append(bar.drawn - line.size(), ' ');
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    bar.drawn = line.size();
    bar.last_ms = now;
    bar.last_finished = done;
}

void progress_clear(ProgressBar& bar)
{
    if (!bar.enabled || bar.drawn == 0) return;
#ifdef _WIN32
    std::string out(bar.drawn + 2, ' ');
    out.front() = '\r';
    out.back() = '\r';
#else
    // Erase to the end of the line: this also removes the "^C" a terminal
    // echoes after the bar.
    std::string out = "\r\033[K";
#endif
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    bar.drawn = 0;
}
