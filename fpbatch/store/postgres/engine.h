// The parts of the store on a PostgreSQL server its sources share
// (connection.cpp, schema.cpp, search.cpp, store.cpp, ...): the session,
// the store class and the helpers each needs (the statements themselves
// are in statements.h).  Only store/postgres/ includes it.
#pragma once

#include "store/postgres/postgres_store.h"
#include "store/postgres/statements.h"
#include "store/store_location.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <functional>
#include <thread>
#include <vector>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace postgres_engine {

// --- Sessions -------------------------------------------------------------

// One connection to the server and what fpbatch set it up with.
struct Session {
    PGconn* conn = nullptr;
    std::string schema;        // the store's schema; empty when the session had none
    std::string files, store;  // fpbatch_files and fpbatch_store named with it, as SQL
    std::string not_same;      // fpbatch_not_same named with it, as SQL
    int lock_ms = 0;           // the lock timeout in force (0: none)
    int statement_ms = 0;      // the statement timeout in force (0: none)
    bool own_statement_timeout = false;  // statement_ms is fpbatch's, lifted where the work grows with the store
};

// sql with {files}, {store} and {not_same} replaced by the session's tables.
std::string in_schema(const Session& s, const char* sql);

// A name as an SQL identifier, in double quotes.
std::string identifier(const std::string& name);

// Connections whose statement an interrupt cancels (cancel_postgres_statements),
// each with its cancel request.  A connection beyond them is not cancelled.
struct CancelSlot {
    std::atomic<PGconn*> conn{nullptr};
    std::atomic<PGcancel*> cancel{nullptr};
};

inline CancelSlot cancel_slots[8];

inline std::atomic<int> cancelling{0};        // interrupts using a cancel request now

inline std::atomic<bool> cancel_sent{false};  // an interrupt has cancelled a statement

static_assert(std::atomic<PGcancel*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

void cancel_on_interrupt(PGconn* conn);

// Closes the connection, once no interrupt can be using its cancel request.
void close_session(Session& s);

// "2 s", "1.5 s".
std::string seconds_text(int ms);

// What went wrong with a statement (r, null when there is no result), on
// one line: a connection lost, a timeout of the session's, an interrupt,
// or the server's own message.
std::string statement_problem(const Session& s, const PGresult* r);

// Runs one statement, its values as text; its result.
PGresult* exec_params(const Session& s, const char* sql, std::initializer_list<std::string> texts);

// Lifts fpbatch's own statement timeout while it lives, for a statement
// whose work grows with the store (reading every row, at the pace of
// whoever reads them) or with what the command was given; the lock timeout
// stays.  A timeout the URI's options or the server's settings give stays
// too.  The statement runs in a transaction of its own, its setting local
// to it: through a transaction pooler, which may give each transaction
// another server connection, the setting never outlives it.  For reads
// only: the transaction ends in a COMMIT nobody checks.
class NoStatementTimeout {
public:
    explicit NoStatementTimeout(const Session& s)
        : s_(s), lifted_(s.own_statement_timeout &&
                         Result(PQexec(s.conn, "BEGIN; SET LOCAL statement_timeout = 0")).ok())
    {
    }
    ~NoStatementTimeout()
    {
        if (lifted_) PQclear(PQexec(s_.conn, "COMMIT"));
    }
    NoStatementTimeout(const NoStatementTimeout&) = delete;
    NoStatementTimeout& operator=(const NoStatementTimeout&) = delete;

private:
    const Session& s_;
    bool lifted_;
};

class PostgresStore final : public FingerprintStore {
public:
    // library: the name rows are stored and looked up under; scoped: each
    // visits only that library's rows (index's missing marks and --prune
    // then touch no other machine's rows).
    PostgresStore(const Session& session, std::string shown, std::string library, int layout, bool scoped)
        : session_(session), conn_(session.conn), where_("store '" + std::move(shown) + "': "),
          library_(std::move(library)), layout_(layout), scoped_(scoped)
    {
    }
    ~PostgresStore() override { close_session(session_); }

    bool put(std::vector<StoredFile>& rows, std::string& error) override;

    bool set_missing(const std::vector<std::int64_t>& ids, bool missing, std::string& error) override;

    bool find_path(const std::string& path, StoredFile& row, bool& found, std::string& error) override;

    bool find_id(std::int64_t id, StoredFile& row, bool& found, std::string& error) override;

    bool each(const std::function<bool(const StoredFile& row)>& visit, std::string& error) override;

    bool remove(const std::vector<std::int64_t>& ids, std::string& error) override;

    bool count(std::int64_t& rows, std::string& error) override;

    std::string own_library() const override { return library_; }

    bool libraries(std::vector<StoreLibrary>& out, std::string& error) override;

    bool library_names(std::vector<std::string>& names, std::string& error) override;

    bool count_beneath(const std::string& folder, std::int64_t& rows, std::string& error) override;

    bool forget_beneath(const std::string& folder, std::size_t limit, std::int64_t& removed,
                        std::string& error) override;

    // From the candidates the server finds on its index of words: the query's
    // words and their variants with one of the lowest flip_bits bits flipped
    // (the keys the in-memory index looks up), but for words the server's
    // statistics say many rows hold (see common_words); the best
    // SERVER_MAX_VERIFIED by shared keys come back with their words and are
    // compared here at every offset.
    bool find_similar(const Fingerprint& query, const SimilarSearch& search, SimilarFound& found,
                      std::string& error) override;

    // See check_postgres_store and postgres_store_stats.
    bool check(ServerCheck& check, std::string& error);
    bool stats(ServerStats& stats, std::string& error);

    bool set_not_same(const std::vector<NotSamePair>& pairs, bool not_same, std::string& error) override;

    bool not_same_pairs(std::vector<NotSamePair>& out, std::string& error) override;

private:
    // Runs one statement with sequential scans priced out, all in one round
    // trip: a pipeline of SETs, the statement and RESETs, which the server
    // runs as one implicit transaction (the setting goes back with it if
    // the statement fails).  Its result, or null.
    PGresult* run_on_index(const char* sql, const Params& p);

    // Reads the common words once: which words the server's sample found
    // in more rows than one lookup reads through one key.
    bool common_words(std::string& error);

    // Drops from keys (sorted) those whose rows would make the server read
    // more than MAX_POSTINGS_PER_KEY postings for one key, or more than
    // max_postings for the common ones together (the most common first),
    // as the in-memory lookup caps its reads; bounds.unread counts the
    // postings left unread.
    void leave_out_common(std::vector<std::uint32_t>& keys, std::size_t max_postings, LookupBounds& bounds) const;

    // The values of p as libpq takes them, all in binary form.
    struct Bound {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        explicit Bound(const Params& p)
        {
            for (std::size_t i = 0; i < p.values.size(); ++i) {
                values.push_back(p.nulls[i] ? nullptr : p.values[i].data());
                lengths.push_back(static_cast<int>(p.values[i].size()));
                formats.push_back(1);
            }
        }
        int count() const { return static_cast<int>(values.size()); }
    };

    // Runs one statement and waits for its result.
    PGresult* run(const char* sql, const Params& p);
    PGresult* run(const std::string& sql, const Params& p) { return run(sql.c_str(), p); }

    // Runs one statement without fpbatch's own statement timeout (see
    // NoStatementTimeout), for a write: a pipeline of the setting, the
    // statement and the setting back, which the server runs as one
    // implicit transaction on one connection (the setting goes back with
    // it if the statement fails).  Its result, or null.
    PGresult* run_untimed(const std::string& sql, const Params& p);

    // Queues one statement of a pipeline, unnamed (nothing of it outlives
    // the transaction, as a transaction pooler needs); false when it cannot
    // be sent.
    bool send(const char* sql, const Params& p);

    bool exec(const char* sql);

    void drain();

    std::string connection_problem() const;

    std::string result_problem(const Result& r) const;

    // The values of a row, $1 to $15 in the order of COLUMN_LIST, its id as
    // $16 and its search keys as $17.
    Params row_params(const StoredFile& row) const;

    // The batch in one transaction, sent as one pipeline (BEGIN, the locks
    // on its keys, its statements, COMMIT) whose results are read only once
    // all of it is sent: a batch costs about one round trip however many
    // rows it has.  Sets the rows' ids when it commits.  A batch of rows
    // without ids, each of its own path, goes in a few statements over
    // arrays (put_at_once); any other, row after row (put_row_by_row).
    bool put_once(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate);

    // The rows of each chunk (see PUT_CHUNK_ROWS) in two statements: the
    // rows whose path is stored update theirs, then the others are
    // inserted in the given order, so that they are numbered as they come
    // and a stored path takes no id.
    bool put_at_once(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate);

    // Every row in statements of its own, in the given order.
    bool put_row_by_row(std::vector<StoredFile>& rows, std::string& why, std::string& sqlstate);

    // A statement of a put's pipeline and the ids its result holds: none
    // (rows 0), the id of row first (a one-column result), or, numbered,
    // rows (n, id) of the rows first + n - 1.
    struct Sent {
        std::size_t first = 0, rows = 0;
        bool numbered = false;
    };

    // Opens a put's pipeline: pipeline mode, BEGIN and the locks on the
    // keys of rows (see LOCK_KEYS in store.cpp).
    bool begin_put(const std::vector<StoredFile>& rows, std::vector<Sent>& sent);

    // Ends a put's pipeline (COMMIT and the sync, when queued) and reads
    // the results of sent: the rows' ids when all of it went through.
    bool finish_put(bool queued, const std::vector<Sent>& sent, std::vector<StoredFile>& rows, std::string& why,
                    std::string& sqlstate);

    bool find_one(const std::string& sql, const Params& p, StoredFile& row, bool& found, std::string& error);

    // One row in the binary format, each value checked against what
    // fpbatch writes.
    bool read_row(const PGresult* r, int t, StoredFile& row, std::string& error) const;

    Session session_;
    PGconn* conn_;  // session_'s
    std::string where_;
    std::string library_;
    int layout_;   // 1: no search keys yet (searched row by row); below 3: no pairs kept apart
    bool scoped_;
    bool common_read_ = false;  // common_ holds what the server's statistics say
    // Words held by many rows, by the rows the server estimates hold each.
    std::vector<std::pair<std::uint32_t, double>> common_;
};

// The value of name in fpbatch_store; found false when there is none.
bool store_setting(const Session& s, const std::string& name, std::string& value, bool& found, std::string& why);

// Whether the relation exists in the store's schema.
bool relation_exists(const Session& s, const char* name, bool& exists, std::string& why);

// A constraint's definition as the server gives it, without blanks and
// parentheses: the same for the same constraint whichever server version
// wrote it out.
std::string bare_definition(const char* definition);

// A role's name as it may be shown: control characters as '?'.
std::string shown_name(const char* name);

// Why table (fpbatch_store or fpbatch_files, in the store's schema) is not
// exactly fpbatch's, from the catalog alone (none of its rows is read): a
// plain table with the columns, constraints and default fpbatch makes
// (columns: the first of COLUMNS, or of STORE_COLUMNS), no trigger, rule or
// row-level security, no index, constraint or default that uses a
// function, operator or table of its own (everything such a thing uses of
// pg_catalog is built in and leaves no trace in pg_depend), inheriting
// nothing and inherited by nothing, and owned by a role this one trusts.
// Empty when it is.
std::string table_problem(const Session& s, const char* table, const char* const (*columns)[2], int column_count);

// The columns of fpbatch_store.
const char* const STORE_COLUMNS[][2] = {{"name", "text"}, {"value", "text"}};

// Why the tables are not exactly fpbatch's (see table_problem): first
// fpbatch_store, before any of its rows is read; then its marker, a
// version this program reads and the library name; then fpbatch_files, and
// from layout 3 fpbatch_not_same.  Empty when they are; layout is then
// that of the store (1 to LAYOUT_VERSION).
std::string schema_problem(const Session& s, std::string& library, int& layout);

// Makes the tables where there are none yet, and brings a store of an
// earlier layout up to date, in one transaction under an advisory lock so that machines
// starting at once make them once and upgrade them once.
std::string make_or_upgrade_tables(const Session& s);

// Why this session cannot write at all: the server is a standby, or its
// transactions only read.  Empty when it can.
std::string read_only_problem(const Session& s);

// Why this role cannot write rows: it lacks a right on the table or its
// sequence, or on fpbatch_not_same (which a row's removal writes).  Empty
// when it can.
std::string write_right_problem(const Session& s);

// Why this role cannot read the store: it lacks SELECT on a table, said
// with the GRANT that gives it (store_only: only when it lacks it on
// fpbatch_store).  Empty when it can.
std::string read_right_problem(const Session& s, bool store_only);

// Sets up a new session.  The store's schema is the first schema of the
// search_path the database, the role or the URI give that holds
// fpbatch_store, else the one a new table would go in; from then on the
// search_path is pg_catalog and pg_temp only.  Then the timeouts: those of
// set_server_timeout, else the server's where the URI's options or its
// settings give one, else DEFAULT_TIMEOUT_MS.  Empty, or why not.
std::string set_up_session(Session& s);

std::unique_ptr<FingerprintStore> open(const std::string& location, StoreAccess access, const std::string* library_name,
                                       std::string& error);

} // namespace postgres_engine
