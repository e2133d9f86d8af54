/*
 * Builds one HTML page as a string from groups of files already compared. html_report writes the
 * head, the summary and the groups in the order given; group_table makes the table of one group,
 * and on a page of copies choices_part first adds the overview and the form for the ticked copies.
 * The C++ code and SCRIPT meet in the markup: the script looks up ids, classes and data-
 * attributes written here, so a change on one side needs the same change on the other.
 */
#include "output/html_report.h"

#include <algorithm>
#include <cstdio>

#include "match/bit_errors.h"
#include "output/canvas.h"
#include "output/pictures.h"
#include "output/sha256.h"
#include "output/stored_fields.h"

namespace {

// html_report puts the hash of this text in the page's policy, so a style attribute in the markup
// would be refused: new styles belong here. The data-order rules draw the arrow on the sorted
// heading or button, which SCRIPT marks with that attribute.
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
    "span.flag.keep{background:#2a7d2a}span.flag.through{background:#a66a00}span.flag.warn{background:#8a4fb0}span.flag.same{background:#446}\n"
    "tr.keep td{background:#eef7ee}\n"
    "td.thumb svg{display:block}\n"
    "p.warn{margin:.2em 0;color:#8a4fb0}\n"
    "section.choices{border:1px solid #ccc;padding:.4em .9em;margin:1em 0;max-width:70em}\n"
    "section.choices textarea{display:block;width:100%;font-family:monospace;font-size:.85em;margin:.3em 0}\n"
    "button[data-order=asc]::after{content:' \\25B2'}button[data-order=desc]::after{content:' \\25BC'}\n";

// The page's one script.  It sorts a table by the column whose heading is
// clicked, again for the other direction (cells with data-key by that
// number, others by their text; headings marked nosort not at all).  On a
// page of copies (a #decide section) it orders the groups by the button
// clicked (space and files largest first, the kept copy's name A to Z; a
// second click the other way), and writes, whenever a tick box, the action,
// its file or folder or the shell change, the command line and the decision
// file of the ticked copies (their format: html_report.h).  It sets the
// outputs' text, not their value, so that what it wrote is in the document.
const char SCRIPT[] = R"JS(
var each=function(list,f){Array.prototype.forEach.call(list,f);};
each(document.querySelectorAll('table.sortable'),function(table){
  var heads=table.tHead.rows[0].cells;
  each(heads,function(th,column){
    if(th.classList.contains('nosort'))return;
    th.addEventListener('click',function(){
      var up=th.getAttribute('data-order')!=='asc';
      each(heads,function(h){h.removeAttribute('data-order');});
      th.setAttribute('data-order',up?'asc':'desc');
      var body=table.tBodies[0],rows=Array.prototype.slice.call(body.rows);
      rows.sort(function(a,b){
        var x=a.cells[column],y=b.cells[column],c;
        if(x.hasAttribute('data-key')&&y.hasAttribute('data-key'))
          c=parseFloat(x.getAttribute('data-key'))-parseFloat(y.getAttribute('data-key'));
        else c=x.textContent.localeCompare(y.textContent);
        return up?c:-c;
      });
      rows.forEach(function(r){body.appendChild(r);});
    });
  });
});
var decide=document.getElementById('decide');
if(decide){
  var groups=document.getElementById('groups'),buttons=document.querySelectorAll('button[data-by]');
  var key=function(section,by){
    var v=section.getAttribute('data-'+by);
    return by==='name'?v:parseFloat(v);
  };
  each(buttons,function(button){
    button.addEventListener('click',function(){
      var by=button.getAttribute('data-by'),first=by==='name'?'asc':'desc';
      var order=button.getAttribute('data-order')===first?(first==='asc'?'desc':'asc'):first;
      each(buttons,function(b){b.removeAttribute('data-order');});
      button.setAttribute('data-order',order);
      var list=Array.prototype.slice.call(groups.children);
      list.sort(function(x,y){
        var p=key(x,by),q=key(y,by),c=by==='name'?p.localeCompare(q):p-q;
        if(order==='desc')c=-c;
        return c||key(x,'number')-key(y,'number');
      });
      var overview=document.querySelector('table.overview').tBodies[0];
      list.forEach(function(section){
        groups.appendChild(section);
        overview.appendChild(document.getElementById('overview-'+section.getAttribute('data-number')));
      });
    });
  });
  var sh=function(s){return "'"+s.replace(/'/g,"'\\''")+"'";};
  var ps=function(s){return "'"+s.replace(/['\u2018\u2019\u201a\u201b]/g,function(q){return q+q;})+"'";};
  var field=function(id){return document.getElementById(id);};
  var defaults={script:'remove-copies.sh','move-to':'copies'};
  var update=function(){
    var ticked=Array.prototype.filter.call(document.querySelectorAll('input.pick'),function(box){return box.checked;});
    var powershell=field('shell').value==='powershell',quote=powershell?ps:sh;
    var words=['fpbatch','dupes','--db',quote(decide.getAttribute('data-store')),
               '--'+field('action').value,quote(field('target').value)];
    var lines='';
    ticked.forEach(function(box){
      var row=box.getAttribute('data-row');
      words.push(powershell?quote('@'+row):'@'+row);
      lines+='{"not_same":['+box.getAttribute('data-kept')+','+row+']}\n';
    });
    field('ticked').textContent=ticked.length===1?'1 copy ticked':ticked.length+' copies ticked';
    field('command').textContent=ticked.length?words.join(' '):'';
    field('decisions').textContent=lines;
    if(lines)field('save').setAttribute('href','data:application/x-ndjson;charset=utf-8,'+encodeURIComponent(lines));
    else field('save').removeAttribute('href');
  };
  field('action').addEventListener('change',function(){
    var target=field('target');
    for(var action in defaults)
      if(target.value===defaults[action])target.value=defaults[field('action').value];
    update();
  });
  each(document.querySelectorAll('input.pick,#shell,#target'),function(input){
    input.addEventListener('change',update);
    input.addEventListener('input',update);
  });
  update();
}
)JS";

// The stored fields the table shows besides row, path and the comparison.
// What a person decides by beside the verdict: the recording its tags
// name, how long the file is and how much of it decodes, its format and bit
// rate, its size, and whether it is still there.
bool shown_field(const StoredField& f)
{
    // A stored field not named here gets no column. group_table asks this for the headings and
    // again for the cells of each row, so the two match.
    const std::string name = f.name;
    return name == "artist" || name == "title" || name == "duration_ms" || name == "decodable_ms" ||
           name == "codec" || name == "bit_rate" || name == "size" || name == "missing";
}

// text is escaped, but cls and key go in as they are, so callers pass fixed class names and
// numbers. The script compares keys as numbers; without them it sorts by the text, where 10 comes
// before 9.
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

// Writes one row per member, in the order of g.members. With choices set, the first member has to
// be the kept copy, as its row number goes into every tick box. The tick and library cells depend
// on the same conditions as their headings; otherwise cells would stand under the wrong heading
// and sort with the wrong column.
std::string group_table(const ReportGroup& g, const std::string& reference, bool choices)
{
    std::string out = std::string("<table class=\"sortable\"><thead><tr>") +
                      (choices ? "<th class=\"nosort\">tick</th>" : "") + "<th>row</th>" +
                      (g.libraries ? "<th>library</th>" : "") + "<th>path</th><th>verdict</th><th>rate</th><th>offset</th>";
    for (const StoredField& f : stored_fields())
        if (shown_field(f)) out += "<th>" + html_text(f.heading) + "</th>";
    out += "<th>bits against " + html_text(reference) + "</th></tr></thead>\n<tbody>\n";
    for (const ReportMember& m : g.members) {
        // Missing wins over keep for the look of the row; a kept copy that is gone still gets both
        // flags.
        out += m.missing ? "<tr class=\"missing\">" : m.keep ? "<tr class=\"keep\">" : "<tr>";
        // The kept copy gets an empty cell, which keeps the columns aligned. A box carries both
        // row numbers: ticking row 12 where row 7 is kept adds @12 to the command and
        // {"not_same":[7,12]} to the decisions.
        if (choices && m.keep) out += "<td></td>";
        else if (choices)
            out += "<td><input type=\"checkbox\" class=\"pick\" data-row=\"" + std::to_string(m.row.id) +
                   "\" data-kept=\"" + std::to_string(g.members.front().row.id) + "\" aria-label=\"tick @" +
                   std::to_string(m.row.id) + "\"></td>";
        // The key is the bare number, so @9 sorts before @10.
        out += cell("@" + std::to_string(m.row.id), "num", std::to_string(m.row.id));
        if (g.libraries) out += cell(m.row.library.empty() ? "-" : m.row.library);
        // This cell has no key, so a sort by path compares the flags' text too, after the path
        // itself. For joined_through and same_file_as, 0 writes no flag.
        out += "<td class=\"path\">" + html_text(m.row.path) +
               (m.missing ? "<span class=\"flag\">missing</span>" : "") +
               (facts_damaged(m.row.facts) ? "<span class=\"flag\">damaged</span>" : "") +
               (m.keep ? "<span class=\"flag keep\">keep</span>" : "") +
               (m.joined_through ? "<span class=\"flag through\">joined through @" + std::to_string(m.joined_through) + "</span>"
                                 : "") +
               (m.warning.empty() ? "" : "<span class=\"flag warn\">" + html_text(m.warning) + "</span>") +
               (m.same_file_as ? "<span class=\"flag same\">the same file as @" + std::to_string(m.same_file_as) +
                                     " under another system's name</span>"
                               : "") +
               "</td>";
        out += cell(m.verdict);
        // An identical file still has its rate as key and sorts among the numbers. The key has
        // more decimals than the text: 0.012341 and 0.012344 both show 0.0123 but keep their
        // order.
        out += cell(m.identical ? "identical" : number("%.4f", m.rate), "num", number("%.6f", m.rate));
        // to_string writes a minus but no plus, so the plus is added: 3 and 36 ms give "+3 (+36
        // ms)", -3 and -36 ms give "-3 (-36 ms)", zeros give "0 (0 ms)".
        out += cell((m.offset > 0 ? "+" : "") + std::to_string(m.offset) + " (" + (m.offset_ms > 0 ? "+" : "") +
                        std::to_string(m.offset_ms) + " ms)",
                    "num", std::to_string(m.offset));
        for (const StoredField& f : stored_fields()) {
            if (!shown_field(f)) continue;
            std::string key;
            if (f.number) {
                // A record of this one field, so that its first CSV cell is the plain value to
                // sort by.
                Fields one;
                f.put(m.row, one);
                const std::vector<std::string> cells = one.cells();
                // No cell or an empty one becomes -1, below values from 0 up. With no key at all,
                // the script would compare such rows by text and the others by number, which gives
                // no consistent order.
                key = cells.empty() || cells[0].empty() ? "-1" : cells[0];
            }
            out += cell(f.show(m.row), f.number ? "num" : nullptr, key);
        }
        out += "<td class=\"thumb\">" + thumbnail_svg(g.reference, m.row.words, m.is_reference) + "</td></tr>\n";
    }
    return out + "</tbody></table>\n";
}

// The overview of a page of copies: how many groups, the space to free,
// the groups largest space first (then by number), each linked to its
// anchor; the buttons that order the groups; what to do with the ticked
// copies.
std::string choices_part(const std::vector<ReportGroup>& groups, const ReportChoices& choices)
{
    // Pointers, so that sorting copies no member lists and leaves groups alone: the sections
    // further down the page start in the order given, only the overview starts largest first.
    std::vector<const ReportGroup*> order;
    for (const ReportGroup& g : groups) order.push_back(&g);
    // stable_sort leaves groups of equal space in the order given. An unknown space is -1 and so
    // comes after a group with 0 bytes to free.
    std::stable_sort(order.begin(), order.end(),
                     [](const ReportGroup* a, const ReportGroup* b) { return a->spare_bytes > b->spare_bytes; });
    // Each button's data-by names the attribute the script reads from the group sections: space
    // stands for data-space.
    std::string out = "<section class=\"choices\" id=\"overview\"><h2>Overview</h2>\n<p>" +
                      html_text(std::to_string(groups.size()) + (groups.size() == 1 ? " group" : " groups") +
                                (choices.total.empty() ? "" : "; " + choices.total)) +
                      "</p>\n<p>Order the groups by <button type=\"button\" data-by=\"space\">space to free</button> "
                      "<button type=\"button\" data-by=\"files\">number of files</button> "
                      "<button type=\"button\" data-by=\"name\">name of the kept copy</button></p>\n";
    out += "<table class=\"sortable overview\"><thead><tr><th>group</th><th>files</th><th>space to free</th>"
           "<th>kept copy</th></tr></thead>\n<tbody>\n";
    for (const ReportGroup* g : order) {
        const std::string n = std::to_string(g->number);
        // Group 3 gets the row overview-3, linked to the section group-3 that html_report writes.
        // The script finds the row by the section's data-number when it reorders the groups, so
        // each group needs a row here and a number of its own.
        out += "<tr id=\"overview-" + n + "\"><td data-key=\"" + n + "\"><a href=\"#group-" + n + "\">group " + n +
               "</a></td>" + cell(std::to_string(g->files), "num", std::to_string(g->files)) +
               cell(g->spare.empty() ? "-" : g->spare, "num", std::to_string(g->spare_bytes)) +
               cell(g->members.empty() ? "" : g->members.front().row.path, "path") + "</tr>\n";
    }
    out += "</tbody></table></section>\n";
    // The id decide switches on the script's part for copies; without it only the table sorting
    // runs. The script reads the store back from data-store and quotes it for the chosen shell.
    // The target starts as the script's default for --script, so that choosing --move-to replaces
    // it with "copies", while a name typed by the user stays.
    out += "<section class=\"choices\" id=\"decide\" data-store=\"" + html_text(choices.store) +
           "\"><h2>Decide</h2>\n"
           "<p>Tick copies in the groups below (<span id=\"ticked\">0 copies ticked</span>). "
           "To act on them, run this command (nothing is done until you run it):</p>\n"
           "<p><label>action <select id=\"action\"><option value=\"script\">--script FILE: a script of their removal"
           "</option><option value=\"move-to\">--move-to DIR: move them</option></select></label> "
           "<label>file or folder <input id=\"target\" value=\"remove-copies.sh\"></label> "
           "<label>shell <select id=\"shell\"><option value=\"sh\">sh (Linux, macOS)</option>"
           "<option value=\"powershell\">PowerShell (Windows)</option></select></label></p>\n"
           "<textarea id=\"command\" readonly rows=\"3\" aria-label=\"command\"></textarea>\n"
           "<p>Or, where the ticked copies are different recordings from their group's kept copy, keep them apart "
           "from then on: save this decision file and pass it back (fpbatch dupes --decisions FILE). "
           "<a id=\"save\" download=\"decisions.jsonl\">save decisions.jsonl</a></p>\n"
           "<textarea id=\"decisions\" readonly rows=\"4\" aria-label=\"decisions\"></textarea>\n</section>\n";
    return out;
}

} // namespace

// Both quote characters are replaced too, so the result can stand in a quoted attribute, as in
// data-store and data-name.
std::string html_text(const std::string& s) { return xml_text(s); }

std::string html_report(const std::string& title, const std::vector<std::string>& summary,
                        const std::vector<ReportGroup>& groups, const std::string& reference,
                        const ReportChoices& choices)
{
    // The policy names each inline block by the hash of its exact text, so the tags must enclose
    // STYLE and SCRIPT with nothing added: one extra space and the browser ignores the block.
    // Under default-src 'none' an image or font in a file of its own would not load.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'sha256-" +
        sha256_base64(STYLE) + "'; script-src 'sha256-" + sha256_base64(SCRIPT) +
        "'\">\n"
        "<title>" +
        html_text(title) + "</title>\n<style>" + STYLE + "</style></head>\n<body>\n<h1>" + html_text(title) + "</h1>\n";
    for (const std::string& line : summary) out += "<p class=\"note\">" + html_text(line) + "</p>\n";
    // The script reorders all direct children of this div as groups, so nothing but group sections
    // may stand in it.
    if (choices.shown) out += choices_part(groups, choices) + "<div id=\"groups\">\n";
    for (const ReportGroup& g : groups) {
        // The section carries what the buttons sort by, and data-number, which settles ties. The
        // name is the first member's path, as in the overview, or empty for a group without
        // members.
        if (choices.shown) {
            const std::string name = g.members.empty() ? "" : g.members.front().row.path;
            out += "<section class=\"group\" id=\"group-" + std::to_string(g.number) + "\" data-number=\"" +
                   std::to_string(g.number) + "\" data-space=\"" + std::to_string(g.spare_bytes) + "\" data-files=\"" +
                   std::to_string(g.files) + "\" data-name=\"" + html_text(name) + "\">\n";
        }
        out += "<h2>" + html_text(g.title) + "</h2>\n";
        if (!g.note.empty()) out += "<p class=\"note\">" + html_text(g.note) + "</p>\n";
        if (!g.members.empty()) out += group_table(g, reference, choices.shown);
        if (choices.shown) out += "</section>\n";
    }
    if (choices.shown) out += "</div>\n";
    // The script runs as soon as it is read and waits for no load event, so it has to come after
    // the elements it looks up.
    out += "<script>" + std::string(SCRIPT) + "</script>\n</body></html>\n";
    return out;
}
