// What match found for each query, and how it is shown: JSON, CSV rows,
// text for people, and a group of the HTML page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/bit_errors.h"
#include "match/fingerprint.h"
#include "output/fields.h"
#include "output/html_report.h"
#include "store/rows.h"
#include "store/store.h"

// One file or stored row looked up, as given and as found.
struct Query {
    std::string arg;          // as given
    std::string label;        // the path (or the row's path)
    std::int64_t row = 0;     // the stored row it is, 0 when none
    bool has_print = false;
    Fingerprint words{};
    AudioFacts facts;         // unknown until found
    std::string problem;      // why there is no fingerprint
    std::string library;      // the stored row's library
    int family = 0;           // its analysis family (44100, 48000), 0 when unknown
};

// One stored file found, with its row.
struct Listed {
    SimilarRow hit;
    StoredFile row;
};

// What a lookup found for one query.
struct QueryAnswer {
    const char* status = "matched";  // matched, none, uninformative or failed
    bool little_sound = false;        // uninformative: too few words with sound (match/sound.h)
    std::vector<Listed> matches;     // the best, up to the limit
    std::size_t more = 0;            // matches past the limit
    std::size_t other_family = 0;    // stored files of the other family, not compared
    int family = 0;                  // the query's family, when other_family
};

// A rate for a table: "0.0732".
std::string rate_text(const BitErrors& e);

// An offset with its time: "+9 (+105 ms)".
std::string offset_text(int offset, int family);

// A query's own fields, as JSON and CSV give them; with library, its
// library after its row.
Fields query_fields(const Query& q, const QueryAnswer& a, bool library);

// The query's family, how many stored files of the other family were not
// compared and how many matches are past the limit, after the query's other
// fields.
Fields& family_fields(const Query& q, const QueryAnswer& a, Fields& f);

// One match's fields (its facts against the query's), with library its
// library after its row; with no match, the same fields empty (null).
Fields match_fields(const Listed* m, const AudioFacts& query, bool library);

// The JSON line of one query (library: see match_fields).
bool print_answer_json(const Query& q, const QueryAnswer& a, bool library);

// The CSV rows of one query: one per match, or one with empty match fields.
// The header goes before the first query's rows.
bool print_answer_csv(const Query& q, const QueryAnswer& a, bool header, bool library);

// What a query was not compared with: "not compared: 3 stored files of the
// 48000 Hz family (--same-family)", or "" when it was compared with all.
std::string not_compared_text(const QueryAnswer& a);

// The lines for people of one query: its name, then its matches or why
// there are none; each with its library where libraries names the store's.
bool print_answer_text(const Query& q, const QueryAnswer& a, const std::vector<std::string>& libraries);

// One query's part of the HTML page: its matches, each with its stored row.
void report_group(const Query& q, const QueryAnswer& a, bool libraries, ReportGroup& group);
