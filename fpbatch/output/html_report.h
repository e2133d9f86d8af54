// The HTML report of 'dupes --html' and 'match --html': one self-contained
// page (styles, the thumbnails as inline SVG and a few lines of script to
// sort the tables are all in it; its content security policy lets it load
// nothing), which opens from disk in any browser.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

// One file in a group: its stored row and how it compares with the group's
// reference fingerprint.
struct ReportMember {
    StoredFile row;
    double rate = 0;
    int offset = 0;
    long offset_ms = 0;
    std::string verdict;
    bool missing = false;      // the file is no longer where the store says
    bool is_reference = false;  // the reference itself (its thumbnail shows its own bits)
    bool keep = false;          // the copy of its group to keep (dupes: the reference)
    bool identical = false;     // byte for byte the reference: "identical" for its rate
    std::int64_t joined_through = 0;  // the row it joined its group through, 0 when the reference's own
    std::int64_t same_file_as = 0;    // the row it is under another system's name, 0 for none
};

// A group of files (a set of copies, or the matches of one query).
struct ReportGroup {
    std::string title;         // "group 1: 3 files", the query's path
    std::string note;          // a line under the title, or ""
    Fingerprint reference{};   // what the thumbnails compare with
    std::vector<ReportMember> members;
    bool libraries = false;    // a column of each member's library (a store of several)
};

// The whole page.  Every text is escaped; names that are not valid UTF-8
// show their stray bytes as Latin-1 characters, as the JSON output does.
// reference names the reference in the thumbnails' heading ("the first",
// "the query").
std::string html_report(const std::string& title, const std::vector<std::string>& summary,
                        const std::vector<ReportGroup>& groups, const std::string& reference);

// s for HTML text and attribute values: &, <, >, " and ' as character
// references, control characters as '?'.
std::string html_text(const std::string& s);
