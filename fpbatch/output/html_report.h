// The HTML report of 'dupes --html' and 'match --html': one self-contained
// page (styles, the thumbnails as inline SVG and one inline script that
// sorts the tables and, on a page of copies, writes the command line and
// the decision file of the ticked copies; its content security policy runs
// that script alone, by its SHA-256, and lets the page load nothing), which
// opens from disk in any browser.
//
// What a page of copies gives to pass back, made in the browser:
//   fpbatch dupes --db STORE --script FILE @ROW...   (or --move-to DIR)
// with every argument but the rows quoted for the shell chosen (POSIX sh:
// '...' with ' as '\''; PowerShell: '...' with each single quote doubled,
// the rows quoted too, as @ begins a splat there), and a decision file of
// JSON lines, one per ticked copy: {"not_same":[KEPT_ROW,ROW]}, the two
// rows are different recordings.
#pragma once

#include <cstddef>
#include <cstdint>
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
    std::string warning;        // a flag beside its path ("same start, different lengths"), or ""
};

// A group of files (a set of copies, or the matches of one query).
struct ReportGroup {
    std::string title;         // "group 1: 3 files", the query's path
    std::string note;          // a line under the title, or ""
    Fingerprint reference{};   // what the thumbnails compare with
    std::vector<ReportMember> members;
    bool libraries = false;    // a column of each member's library (a store of several)
    // A page of copies (ReportChoices::shown): the group's number, its
    // anchor #group-N; all its files, also those not listed; the bytes its
    // copies not kept take (-1: not known) and that for people ("12.3 MB").
    std::size_t number = 0;
    std::size_t files = 0;
    std::int64_t spare_bytes = -1;
    std::string spare;
};

// What a page of copies adds to decide by: an overview (the groups, largest
// space to free first, each linked to its anchor), buttons that order the
// groups by space, by number of files or by the kept copy's name, a tick
// box per copy not kept, and the command line and decision file of the
// ticked copies.
struct ReportChoices {
    bool shown = false;
    std::string store;   // --db as given, for the command line
    std::string total;   // the space to free in all groups for people, or ""
};

// The whole page.  Every text is escaped; names that are not valid UTF-8
// show their stray bytes as Latin-1 characters, as the JSON output does.
// reference names the reference in the thumbnails' heading ("the first",
// "the query").
std::string html_report(const std::string& title, const std::vector<std::string>& summary,
                        const std::vector<ReportGroup>& groups, const std::string& reference,
                        const ReportChoices& choices = {});

// s for HTML text and attribute values: &, <, >, " and ' as character
// references, control characters as '?'.
std::string html_text(const std::string& s);
