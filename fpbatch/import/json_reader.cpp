#include "import/json_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/utf8.h"

// nlohmann's parser holds to RFC 8259 where fpbatch's strings do not: it
// refuses bytes that are not UTF-8 and turns \u00e9 into the UTF-8 of é,
// not the byte 0xE9.  So before it sees a line, each such byte or escape
// in a string becomes MARK and the character U+0080 to U+00FF of the same
// value, and a MARK already in the line becomes two; strings taken from
// the parser get the bytes back.  MARK is U+10FFFF, a noncharacter.

namespace {

using json = nlohmann::json;

constexpr std::string_view MARK = "\xF4\x8F\xBF\xBF";

// The line as the parser reads it, and where its columns were.
struct ParserText {
    std::string text;     // the line with marks; empty when the line needs none
    bool marked = false;
    // (position in text, original position minus position in text) from
    // each replacement on, in order.
    std::vector<std::pair<std::size_t, long>> shifts;

    // The line's column (from 1) for a position (from 0) in text.
    std::size_t column(std::size_t position) const
    {
        long shift = 0;
        for (const auto& s : shifts)
            if (s.first <= position) shift = s.second;
        return static_cast<std::size_t>(static_cast<long>(position) + shift) + 1;
    }
};

unsigned hex4(const std::string& s, std::size_t i)
{
    unsigned v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        int d = json_hex_digit(s[k]);
        if (d < 0) return 0x10000;  // not an escape
        v = v << 4 | static_cast<unsigned>(d);
    }
    return v;
}

void mark_byte(std::string& out, unsigned byte)
{
    out += MARK;
    out += static_cast<char>(0xC0 | byte >> 6);
    out += static_cast<char>(0x80 | (byte & 0x3F));
}

// Marks what the parser would refuse or change in the strings of line.
void mark_line(const std::string& line, ParserText& p)
{
    const std::size_t n = line.size();
    std::size_t copied = 0;  // line[0, copied) is in p.text
    auto replace = [&](std::size_t from, std::size_t to) {
        if (!p.marked) {
            p.text.reserve(n + 64);
            p.marked = true;
        }
        p.text.append(line, copied, from - copied);
        copied = to;
        return &p.text;
    };
    auto replaced = [&]() {
        p.shifts.emplace_back(p.text.size(), static_cast<long>(copied) - static_cast<long>(p.text.size()));
    };
    std::size_t i = 0;
    while (i < n) {
        // Outside strings: on to the next one.
        const void* quote = std::memchr(line.data() + i, '"', n - i);
        if (!quote) break;
        i = static_cast<std::size_t>(static_cast<const char*>(quote) - line.data()) + 1;
        while (i < n) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (c == '"') {
                ++i;
                break;
            }
            if (c == '\\') {
                if (i + 6 <= n && line[i + 1] == 'u') {
                    const unsigned v = hex4(line, i + 2);
                    if (v >= 0x80 && v <= 0xFF) {
                        mark_byte(*replace(i, i + 6), v);
                        replaced();
                    } else if (v == 0xDBFF && i + 12 <= n && line[i + 6] == '\\' && line[i + 7] == 'u' &&
                               hex4(line, i + 8) == 0xDFFF) {
                        replace(i, i + 12)->append(MARK).append(MARK);
                        replaced();
                        i += 12;
                        continue;
                    }
                    i += v > 0xFFFF ? 2 : 6;  // not an escape: the parser says so
                    continue;
                }
                i += 2;  // the escaped character; the parser judges it
                continue;
            }
            if (c < 0x80) {
                ++i;
                continue;
            }
            const std::size_t len = utf8_sequence_length(line, i);
            if (len == 0) {
                mark_byte(*replace(i, i + 1), c);
                replaced();
                ++i;
            } else if (line.compare(i, MARK.size(), MARK) == 0) {
                replace(i, i + MARK.size())->append(MARK).append(MARK);
                replaced();
                i += MARK.size();
            } else {
                i += len;
            }
        }
    }
    if (p.marked) p.text.append(line, copied, std::string::npos);
}

// A string from the parser with the marked bytes back.
void unmark(std::string& s)
{
    std::size_t j = s.find(MARK);
    if (j == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    for (; j != std::string::npos; j = s.find(MARK, i)) {
        out.append(s, i, j - i);
        j += MARK.size();
        if (s.compare(j, MARK.size(), MARK) == 0) {
            out += MARK;
            i = j + MARK.size();
        } else if (j + 1 < s.size()) {
            out += static_cast<char>((static_cast<unsigned char>(s[j]) & 0x1F) << 6 |
                                     (static_cast<unsigned char>(s[j + 1]) & 0x3F));
            i = j + 2;
        } else {
            i = j;
        }
    }
    out.append(s, i, std::string::npos);
    s.swap(out);
}

// Replaces each number too large for a double (which the parser refuses)
// by 0.5 and spaces, keeping the columns.
void tame_huge_numbers(std::string& text)
{
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) continue;
        std::size_t end = i;
        while (end < text.size() && std::strchr("0123456789+-.eE", text[end]) && text[end] != '\0') ++end;
        const std::string number = text.substr(i, end - i);
        char* stop = nullptr;
        const double v = std::strtod(number.c_str(), &stop);
        if (std::isinf(v) && number.size() >= 3) {
            text.replace(i, 3, "0.5");
            for (std::size_t k = i + 3; k < end; ++k) text[k] = ' ';
        }
        i = end - 1;
    }
}

// nlohmann's words for an error, in fpbatch's where it has its own.
std::string describe(const std::exception& ex)
{
    std::string what = ex.what();
    const std::size_t dash = what.find(" - ");
    if (dash != std::string::npos) what.erase(0, dash + 3);
    static const std::pair<const char*, const char*> OURS[] = {
        {"invalid string: missing closing quote", "an unterminated string"},
        {"invalid string: control character", "a control character in a string"},
        {"invalid string: forbidden character after backslash", "a bad escape"},
        {"invalid string: '\\u' must be followed by 4 hex digits", "a bad \\u escape"},
        {"invalid string: surrogate", "a lone surrogate"},
        {"invalid number", "a bad number"},
        {"invalid literal", "an unknown word"},
    };
    for (const auto& [theirs, ours] : OURS)
        if (what.rfind(theirs, 0) == 0) return ours;
    const std::size_t last_read = what.find("; last read: ");
    if (last_read != std::string::npos) what.erase(last_read);
    return what;
}

// Hands the fields of the object to a JsonFieldReader (nlohmann's SAX
// interface).
class Events {
public:
    Events(JsonFieldReader& reader, const ParserText& text) : reader_(reader), text_(text) {}

    bool null() { return item({JsonItem::null}); }
    bool boolean(bool b)
    {
        JsonItem i{JsonItem::boolean};
        i.value = b ? 1 : 0;
        return item(i);
    }
    bool number_integer(json::number_integer_t) { return item({JsonItem::number}); }
    bool number_unsigned(json::number_unsigned_t v) { return item({JsonItem::number, nullptr, true, v}); }
    bool number_float(json::number_float_t, const json::string_t&) { return item({JsonItem::number}); }
    bool string(json::string_t& s)
    {
        if (text_.marked && depth_ <= 2) unmark(s);
        return item({JsonItem::string, &s});
    }
    bool binary(json::binary_t&) { return item({JsonItem::null}); }  // not in JSON text
    bool start_object(std::size_t)
    {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        if (!item({JsonItem::object})) return false;
        ++depth_;
        return true;
    }
    bool key(json::string_t& k)
    {
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool end_object()
    {
        if (--depth_ == 0) closed_ = true;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (depth_ == 0) return reader_.fail("not a JSON object at column 1");
        if (!item({JsonItem::array})) return false;
        if (depth_ == 1) {
            in_array_field_ = true;
            elements_ = 0;
        }
        ++depth_;
        return true;
    }
    bool end_array()
    {
        if (--depth_ == 1 && in_array_field_) {
            in_array_field_ = false;
            return reader_.array_end(key_, elements_);
        }
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex)
    {
        if (ex.id == 406) {
            huge_number_ = true;
            return false;
        }
        const std::size_t column = text_.column(position ? position - 1 : 0);
        if (closed_) return reader_.fail("text after the object at column " + std::to_string(column));
        return reader_.fail(describe(ex) + " at column " + std::to_string(column));
    }

    bool huge_number_ = false;  // the parser stopped at a number too large for a double

private:
    bool item(const JsonItem& item)
    {
        if (depth_ == 0) return reader_.fail("not a JSON object at column 1");
        if (depth_ > 65) return reader_.fail("nesting too deep");
        if (depth_ == 1) return reader_.field(key_, item);
        if (depth_ == 2 && in_array_field_) {
            ++elements_;
            return reader_.element(key_, item);
        }
        return true;
    }

    JsonFieldReader& reader_;
    const ParserText& text_;
    int depth_ = 0;  // containers open, the object's included
    bool closed_ = false;
    bool in_array_field_ = false;
    std::size_t elements_ = 0;
    std::string key_;
};

bool parse(const std::string& text, JsonFieldReader& reader, const ParserText& p, bool& huge_number)
{
    reader.start();
    reader.error.clear();
    Events events{reader, p};
    const bool ok = json::sax_parse(text.data(), text.data() + text.size(), &events);
    huge_number = events.huge_number_;
    if (!ok && reader.error.empty() && !huge_number) reader.error = "not valid JSON";
    return ok;
}

} // namespace

bool JsonFieldReader::element(const std::string&, const JsonItem&)
{
    return true;
}

bool JsonFieldReader::array_end(const std::string&, std::size_t)
{
    return true;
}

bool JsonFieldReader::fail(const std::string& what)
{
    if (error.empty()) error = what;
    return false;
}

int json_hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_json_object_line(const std::string& line, JsonFieldReader& reader)
{
    reader.error.clear();
    const std::size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || line[first] != '{') {
        const std::size_t at = first == std::string::npos ? line.size() : first;
        return reader.fail("not a JSON object at column " + std::to_string(at + 1));
    }
    // The parser would take a NUL byte for the end of the text.
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) return reader.fail("a NUL byte at column " + std::to_string(nul + 1));
    try {
        ParserText p;
        mark_line(line, p);
        bool huge_number = false;
        if (parse(p.marked ? p.text : line, reader, p, huge_number)) return true;
        if (!huge_number) return false;
        if (!p.marked) p.text = line;
        tame_huge_numbers(p.text);
        p.marked = true;
        if (parse(p.text, reader, p, huge_number)) return true;
        if (huge_number) reader.fail("a number too large");
        return false;
    } catch (const std::exception& e) {
        reader.error = std::string("cannot be read: ") + e.what();
    } catch (...) {
        reader.error = "cannot be read";
    }
    return false;
}

namespace {

// The first string field of one name.
class StringField : public JsonFieldReader {
public:
    StringField(const char* key, std::string& value) : key_(key), value_(value) {}
    void start() override { found = false; }
    bool field(const std::string& key, const JsonItem& item) override
    {
        if (!found && item.kind == JsonItem::string && key == key_) {
            value_ = *item.text;
            found = true;
        }
        return true;
    }
    bool found = false;

private:
    const char* key_;
    std::string& value_;
};

} // namespace

bool json_string_field(const std::string& line, const char* key, std::string& value)
{
    StringField reader{key, value};
    return read_json_object_line(line, reader) && reader.found;
}
