#include "exchange/exchange_file.h"

#include <cstring>

namespace {

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Scans an item the way "%x" does: optional white space, sign and "0x"
// prefix, then hexadecimal digits.  A value beyond 32 bits saturates to
// 0xffffffff, as an unsigned 32-bit strtoul does, on every platform alike.
// Returns false when the item holds no digits.
bool scan_hex(const char* p, std::uint32_t& value)
{
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
    if (hex_digit(*p) < 0) return false;
    std::uint64_t v = 0;
    bool overflow = false;
    for (int d; (d = hex_digit(*p)) >= 0; ++p) {
        v = v * 16 + static_cast<std::uint64_t>(d);
        if (v > 0xffffffffULL) {
            overflow = true;
            v = 0xffffffffULL;
        }
    }
    auto u = static_cast<std::uint32_t>(v);
    value = overflow ? 0xffffffffU : negative ? 0U - u : u;
    return true;
}

} // namespace

// The line is put together here and written in pieces of up to this many
// bytes: the exchange file is unbuffered, so a line of 256 values (at most
// 2813 bytes) goes out in one write rather than one write per value.
constexpr std::size_t LINE_PIECE = 4096;

// Writes "%x" of each value, "%2C" after all but the last.
void write_exchange_line(std::FILE* file, const std::uint32_t* words, std::int32_t count,
                         std::int32_t n)
{
    if (n <= 0) return;
    char piece[LINE_PIECE];
    std::size_t used = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (used + 11 > sizeof piece) {
            std::fwrite(piece, 1, used, file);
            used = 0;
        }
        std::uint32_t v = i < count ? words[i] : 0;
        char digits[8];
        int k = 0;
        do {
            digits[k++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v != 0);
        while (k > 0) piece[used++] = digits[--k];
        if (i + 1 < n) {
            std::memcpy(piece + used, "%2C", 3);
            used += 3;
        }
    }
    std::fwrite(piece, 1, used, file);
}

bool read_exchange_line(std::FILE* file, std::uint32_t* values, std::int32_t n)
{
    char line[EXCHANGE_LINE_MAX + 1];
    if (!std::fgets(line, sizeof line, file)) return false;
    line[std::strcspn(line, "\r\n")] = '\0';

    char* item = line;
    for (std::int32_t index = 0; index < n; ++index) {
        char* percent = std::strchr(item, '%');
        if (percent) *percent = '\0';
        scan_hex(item, values[index]);
        if (!percent) break;
        // The separator is three characters, '%' and two more.
        if (percent[1] == '\0' || percent[2] == '\0') break;
        item = percent + 3;
    }
    return true;
}

int exchange_file_name(char* out, std::size_t size, std::uint32_t pid, unsigned choice)
{
    int n = choice == 0 ? std::snprintf(out, size, "%u%s", static_cast<unsigned>(pid), EXCHANGE_FILE_SUFFIX)
                        : std::snprintf(out, size, "%u_%u%s", static_cast<unsigned>(pid), choice,
                                        EXCHANGE_FILE_SUFFIX);
    return n < 0 || static_cast<std::size_t>(n) >= size ? -1 : n;
}
