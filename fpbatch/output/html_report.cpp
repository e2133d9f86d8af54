#include "output/html_report.h"

#include <cstdio>

#include "match/bit_errors.h"
#include "output/canvas.h"
#include "output/pictures.h"
#include "output/stored_fields.h"

namespace {

const char STYLE[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
    "h1{font-size:1.3em}h2{font-size:1.05em;margin:1.6em 0 .3em}\n"
    "p.note{margin:.2em 0;color:#555}\n"
    "table{border-collapse:collapse;font-size:.85em}\n"
    "th,td{border:1px solid #ccc;padding:.2em .45em;text-align:left;vertical-align:middle}\n"
    "th{background:#eee;cursor:pointer;user-select:none;white-space:nowrap}\n"
    "th[data-order=asc]::after{content:' \\25B2'}th[data-order=desc]::after{content:' \\25BC'}\n"
    "td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
    "td.path{font-family:monospace;word-break:break-all;min-width:18em;max-width:34em}\n"
    "tr.missing td{color:#999;background:#f6f6f6}tr.missing td.path{text-decoration:line-through}\n"
    "span.flag{white-space:nowrap;color:#fff;background:#b33;border-radius:3px;padding:0 .3em;font-size:.85em;margin-left:.4em}\n"
    "span.flag.keep{background:#2a7d2a}span.flag.through{background:#a66a00}\n"
    "td.thumb svg{display:block}\n";

// Sorts a table by the column whose heading is clicked, again for the other
// direction; cells with data-key sort by that number, others by their text.
const char SCRIPT[] =
    "document.querySelectorAll('table.sortable').forEach(function(table){\n"
    "  var heads=table.tHead.rows[0].cells;\n"
    "  Array.prototype.forEach.call(heads,function(th,column){\n"
    "    th.addEventListener('click',function(){\n"
    "      var up=th.getAttribute('data-order')!=='asc';\n"
    "      Array.prototype.forEach.call(heads,function(h){h.removeAttribute('data-order');});\n"
    "      th.setAttribute('data-order',up?'asc':'desc');\n"
    "      var body=table.tBodies[0],rows=Array.prototype.slice.call(body.rows);\n"
    "      rows.sort(function(a,b){\n"
    "        var x=a.cells[column],y=b.cells[column],c;\n"
    "        if(x.hasAttribute('data-key')&&y.hasAttribute('data-key'))\n"
    "          c=parseFloat(x.getAttribute('data-key'))-parseFloat(y.getAttribute('data-key'));\n"
    "        else c=x.textContent.localeCompare(y.textContent);\n"
    "        return up?c:-c;\n"
    "      });\n"
    "      rows.forEach(function(r){body.appendChild(r);});\n"
    "    });\n"
    "  });\n"
    "});\n";

// The stored fields the table shows besides row, path and the comparison.
// What a person decides by beside the verdict: the recording its tags
// name, how long the file is and how much of it decodes, its format and bit
// rate, its size, and whether it is still there.
bool shown_field(const StoredField& f)
{
    const std::string name = f.name;
    return name == "artist" || name == "title" || name == "duration_ms" || name == "decodable_ms" ||
           name == "codec" || name == "bit_rate" || name == "size" || name == "missing";
}

std::string cell(const std::string& text, const char* cls = nullptr, const std::string& key = "")
{
    std::string out = "<td";
    if (cls) out += std::string(" class=\"") + cls + "\"";
    if (!key.empty()) out += " data-key=\"" + key + "\"";
    return out + ">" + html_text(text) + "</td>";
}

std::string number(const char* format, double v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string group_table(const ReportGroup& g, const std::string& reference)
{
    std::string out = std::string("<table class=\"sortable\"><thead><tr><th>row</th>") +
                      (g.libraries ? "<th>library</th>" : "") + "<th>path</th><th>verdict</th><th>rate</th><th>offset</th>";
    for (const StoredField& f : stored_fields())
        if (shown_field(f)) out += "<th>" + html_text(f.heading) + "</th>";
    out += "<th>bits against " + html_text(reference) + "</th></tr></thead>\n<tbody>\n";
    for (const ReportMember& m : g.members) {
        out += m.missing ? "<tr class=\"missing\">" : "<tr>";
        out += cell("@" + std::to_string(m.row.id), "num", std::to_string(m.row.id));
        if (g.libraries) out += cell(m.row.library.empty() ? "-" : m.row.library);
        out += "<td class=\"path\">" + html_text(m.row.path) +
               (m.missing ? "<span class=\"flag\">missing</span>" : "") +
               (facts_damaged(m.row.facts) ? "<span class=\"flag\">damaged</span>" : "") +
               (m.keep ? "<span class=\"flag keep\">keep</span>" : "") +
               (m.joined_through ? "<span class=\"flag through\">joined through @" + std::to_string(m.joined_through) + "</span>"
                                 : "") +
               "</td>";
        out += cell(m.verdict);
        out += cell(m.identical ? "identical" : number("%.4f", m.rate), "num", number("%.6f", m.rate));
        out += cell((m.offset > 0 ? "+" : "") + std::to_string(m.offset) + " (" + (m.offset_ms > 0 ? "+" : "") +
                        std::to_string(m.offset_ms) + " ms)",
                    "num", std::to_string(m.offset));
        for (const StoredField& f : stored_fields()) {
            if (!shown_field(f)) continue;
            std::string key;
            if (f.number) {
                Fields one;
                f.put(m.row, one);
                const std::vector<std::string> cells = one.cells();
                key = cells.empty() || cells[0].empty() ? "-1" : cells[0];
            }
            out += cell(f.show(m.row), f.number ? "num" : nullptr, key);
        }
        out += "<td class=\"thumb\">" + thumbnail_svg(g.reference, m.row.words, m.is_reference) + "</td></tr>\n";
    }
    return out + "</tbody></table>\n";
}

} // namespace

std::string html_text(const std::string& s) { return xml_text(s); }

std::string html_report(const std::string& title, const std::vector<std::string>& summary,
                        const std::vector<ReportGroup>& groups, const std::string& reference)
{
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "script-src 'unsafe-inline'\">\n"
        "<title>" +
        html_text(title) + "</title>\n<style>\n" + STYLE + "</style></head>\n<body>\n<h1>" + html_text(title) + "</h1>\n";
    for (const std::string& line : summary) out += "<p class=\"note\">" + html_text(line) + "</p>\n";
    for (const ReportGroup& g : groups) {
        out += "<h2>" + html_text(g.title) + "</h2>\n";
        if (!g.note.empty()) out += "<p class=\"note\">" + html_text(g.note) + "</p>\n";
        if (!g.members.empty()) out += group_table(g, reference);
    }
    out += "<script>\n" + std::string(SCRIPT) + "</script>\n</body></html>\n";
    return out;
}
