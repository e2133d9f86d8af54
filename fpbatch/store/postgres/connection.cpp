// A session on the server for a store: connecting with the search_path
// pinned, statements with their values in binary form, their timeouts,
// cancelling them on an interrupt, and the messages of libpq and the server
// on one line.
#include "store/postgres/engine.h"

namespace postgres_engine {

// Runs of blanks and line breaks become one space, written only when another character follows, so
// none is left at either end: "ERROR:  no\n\ttable\n" gives "no table". Only ERROR: is cut off;
// connection_problem needs FATAL: to stay.
std::string one_line(const char* message)
{
    std::string s = message ? message : "";
    if (s.rfind("ERROR:", 0) == 0) s.erase(0, 6);
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out.empty() ? "the server gave no reason" : out;
}

// One pass, and what is put in is not scanned again, so a schema name holding "{store}" stays as
// it is. The session's names must be set first; set_up_session runs its own query before that,
// without placeholders.
std::string in_schema(const Session& s, const char* sql)
{
    std::string out;
    for (const char* c = sql; *c;) {
        if (std::strncmp(c, "{files}", 7) == 0) out += s.files, c += 7;
        else if (std::strncmp(c, "{store}", 7) == 0) out += s.store, c += 7;
        else if (std::strncmp(c, "{not_same}", 10) == 0) out += s.not_same, c += 10;
        else out += *c++;
    }
    return out;
}

// Inner quotes are doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string identifier(const std::string& name)
{
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The cancel request is made now, since an interrupt handler may not allocate one. With all the
// slots taken, it is freed and the connection simply cannot be cancelled.
void cancel_on_interrupt(PGconn* conn)
{
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) return;
    for (CancelSlot& slot : cancel_slots) {
        // Set anew for each slot: a failed exchange writes the connection it found into it.
        PGconn* none = nullptr;
        if (slot.conn.compare_exchange_strong(none, conn)) {
            // Between the claim and this store an interrupt finds a null request and passes the
            // slot by.
            slot.cancel.store(cancel);
            return;
        }
    }
    PQfreeCancel(cancel);
}

// A second call on the same Session does nothing. A copy keeps its own pointer to the connection,
// so only one copy may be closed.
void close_session(Session& s)
{
    if (!s.conn) return;
    for (CancelSlot& slot : cancel_slots) {
        if (slot.conn.load() != s.conn) continue;
        // Taken out of the slot first, so that a new interrupt cannot find it; then the wait lets
        // those already running finish with it. Freeing it before that would pull it from under
        // PQcancel.
        PGcancel* cancel = slot.cancel.exchange(nullptr);
        while (cancelling.load() != 0) std::this_thread::yield();
        PQfreeCancel(cancel);
        // The slot is given up last: freed earlier, another connection could claim it and have its
        // request taken out here.
        slot.conn.store(nullptr);
    }
    PQfinish(s.conn);
    s.conn = nullptr;
}

std::string seconds_text(int ms)
{
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000) {
        // Adding 1000 keeps the leading zeros: 1050 ms gives "1050", then "050", then "05", so
        // "1.05 s". The remainder is not 0 here, so the trimming stops at a digit.
        std::string part = std::to_string(1000 + ms % 1000).substr(1);
        while (part.back() == '0') part.pop_back();
        s += "." + part;
    }
    return s + " s";
}

// The order matters: a lost connection comes before any SQLSTATE, and an interrupt before a
// timeout.
std::string statement_problem(const Session& s, const PGresult* r)
{
    if (PQstatus(s.conn) == CONNECTION_BAD)
        return "the connection to the server was lost (" + one_line(PQerrorMessage(s.conn)) + ")";
    if (!r) return one_line(PQerrorMessage(s.conn));
    // Null for an error libpq itself raised; the empty state then matches no case and the message
    // is given as it is.
    const char* field = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const std::string state = field ? field : "";
    const std::string why = one_line(PQresultErrorMessage(r));
    // A server that shuts down or restarts may say so before the socket
    // closes (57P01 and the like), or a connection fault may come as a
    // result (class 08): either way the connection is gone.
    if (state.rfind("57P", 0) == 0 || state.rfind("08", 0) == 0)
        return "the connection to the server was lost (" + why + ")";
    // 57014 stands for a cancel request and a statement timeout alike; cancel_sent tells them
    // apart, so this test must come before the timeout's.
    if (state == "57014" && cancel_sent.load()) return "interrupted (the server's statement was cancelled)";
    if (state == "55P03" && s.lock_ms > 0)
        return "the server did not answer within " + seconds_text(s.lock_ms) + " (" + why +
               "): another session holds a lock on the store's tables; try again later, or wait longer with "
               "--pg-timeout SECONDS (0: no limit)";
    if (state == "57014" && s.statement_ms > 0)
        return "the server did not answer within " + seconds_text(s.statement_ms) + " (" + why +
               "): is a table of the store locked by another session? Try again later, or wait longer with "
               "--pg-timeout SECONDS (0: no limit)";
    return why;
}

// Types are left to the server, so the SQL casts its parameters where it matters. The values are
// passed as C strings and end at a NUL byte. The caller clears the result.
PGresult* exec_params(const Session& s, const char* sql, std::initializer_list<std::string> texts)
{
    std::vector<const char*> values;
    for (const std::string& t : texts) values.push_back(t.c_str());
    const std::string text = in_schema(s, sql);
    return PQexecParams(s.conn, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
}

// Sends sql as it stands: unlike exec_params, it replaces no placeholders. Values and results are
// both binary, so readers must decode them and not use them as text.
PGresult* PostgresStore::run(const char* sql, const Params& p)
{
    const Bound b(p);
    return PQexecParams(conn_, sql, b.count(), p.types.data(), b.values.data(), b.lengths.data(), b.formats.data(), 1);
}

// Only queues the statement; its results must be read later, in the order sent.
bool PostgresStore::send(const char* sql, const Params& p)
{
    const Bound b(p);
    return PQsendQueryParams(conn_, sql, b.count(), p.types.data(), b.values.data(), b.lengths.data(),
                             b.formats.data(), 1) == 1;
}

PGresult* PostgresStore::run_untimed(const std::string& sql, const Params& p)
{
    // With no timeout of fpbatch's own there is nothing to lift, and a plain run saves the
    // pipeline.
    if (!session_.own_statement_timeout) return run(sql, p);
    if (PQenterPipelineMode(conn_) != 1) return nullptr;
    const Params none;
    const std::string back = "SET statement_timeout = " + std::to_string(session_.statement_ms);
    // The sync ends the implicit transaction. If any step cannot be queued, no result is read
    // below and all three stay null.
    const bool queued = send("SET statement_timeout = 0", none) && send(sql.c_str(), p) && send(back.c_str(), none) &&
                        PQpipelineSync(conn_) == 1;
    PGresult* results[3] = {nullptr, nullptr, nullptr};
    bool answered = queued;
    for (PGresult*& r : results) {
        r = answered ? PQgetResult(conn_) : nullptr;
        // In a pipeline each statement's results end with a null, which drain reads so that the
        // next PQgetResult reaches the next statement.
        if (!r) answered = false;
        else drain();
    }
    // Must be read too: libpq refuses to leave pipeline mode while results are pending.
    if (answered) PQclear(PQgetResult(conn_));  // the sync
    // The statement's result, else the first failure.
    PGresult* kept = nullptr;
    // If the first SET fails, the statement comes back as aborted, which explains nothing; the
    // loop below then keeps the SET's own error.
    if (results[1] && PQresultStatus(results[1]) != PGRES_PIPELINE_ABORTED) kept = results[1];
    for (PGresult* r : results)
        if (!kept && r && PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_PIPELINE_ABORTED) kept = r;
    // The kept result passes to the caller; the others are cleared here, null ones included, which
    // PQclear accepts.
    for (PGresult* r : results)
        if (r != kept) PQclear(r);
    PQexitPipelineMode(conn_);
    return kept;
}

// PQexec is not allowed in pipeline mode, so this is for use outside one. The reason for a failure
// stays on the connection, for connection_problem.
bool PostgresStore::exec(const char* sql)
{
    Result r(PQexec(conn_, sql));
    return r.ok();
}

// Reads up to the next null, which in pipeline mode ends one statement and not the whole pipeline.
void PostgresStore::drain()
{
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
}

std::string PostgresStore::connection_problem() const
{
    // A FATAL message is the server ending the session (a shutdown, a
    // restart): read before the socket is seen closed, it is the same loss.
    const std::string why = one_line(PQerrorMessage(conn_));
    if (PQstatus(conn_) == CONNECTION_BAD || why.rfind("FATAL:", 0) == 0)
        return "the connection to the server was lost (" + why + ")";
    return why;
}

// Handles a null result and also a successful one whose shape the caller refused, such as no row
// where one was expected; the latter reaches the last line.
std::string PostgresStore::result_problem(const Result& r) const
{
    if (PQstatus(conn_) == CONNECTION_BAD) return connection_problem();
    if (r.r && r.status() != PGRES_COMMAND_OK && r.status() != PGRES_TUPLES_OK) {
        const std::string state = r.sqlstate();
        // Timeouts, interrupts and lost connections are worded by statement_problem, which knows
        // the session's limits.
        if (state == "57014" || state == "55P03" || state.rfind("57P", 0) == 0 || state.rfind("08", 0) == 0)
            return statement_problem(session_, r.r);
        if (state == "42501") return "this role may not write the store (" + one_line(PQresultErrorMessage(r.r)) + ")";
        if (state == "53100") return "the server's disk is full";
        return one_line(PQresultErrorMessage(r.r));
    }
    if (!r.r) return connection_problem();
    return "the server answered something fpbatch does not read";
}

std::string set_up_session(Session& s)
{
    // What the session was given is read in a transaction that first puts
    // the search_path and the timeouts back to what the database, the role
    // and the URI give: through a transaction pooler, this transaction may
    // run on a server connection where another session of the pool set
    // them.  Qualified functions and no operator: nothing of another
    // schema runs under that search_path.
    Result begin(PQexec(s.conn, "BEGIN; SET LOCAL search_path TO DEFAULT; SET LOCAL lock_timeout TO DEFAULT; "
                                "SET LOCAL statement_timeout TO DEFAULT"));
    if (!begin.ok()) return statement_problem(s, begin.r);
    Result path(PQexecParams(s.conn, "SELECT pg_catalog.current_schema(), pg_catalog.current_schemas(false)", 0, nullptr,
                             nullptr, nullptr, nullptr, 0));
    if (path.status() != PGRES_TUPLES_OK || PQntuples(path.r) != 1) return statement_problem(s, path.r);
    // From here names and operators resolve in pg_catalog, so the next query may use = and IN.
    Result pinned(PQexec(s.conn, "SET LOCAL search_path = pg_catalog, pg_temp"));
    if (!pinned.ok()) return statement_problem(s, pinned.r);
    // NULL when no schema of the path exists; schema then stays empty unless the store is found
    // below.
    if (!PQgetisnull(path.r, 0, 0)) s.schema = PQgetvalue(path.r, 0, 0);
    // The timeouts the session has, and with each the schema that holds the
    // store.
    Result settings(exec_params(s,
                                "SELECT g.name, g.setting, g.source, (SELECT p.name::pg_catalog.text "
                                "FROM pg_catalog.unnest($1::pg_catalog.name[]) WITH ORDINALITY AS p(name, place) "
                                "WHERE EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                "ON n.oid = c.relnamespace WHERE n.nspname = p.name AND c.relname = 'fpbatch_store') "
                                "ORDER BY p.place LIMIT 1) FROM pg_catalog.pg_settings g "
                                "WHERE g.name IN ('lock_timeout', 'statement_timeout') ORDER BY g.name",
                                {PQgetvalue(path.r, 0, 1)}));
    if (settings.status() != PGRES_TUPLES_OK || PQntuples(settings.r) != 2) return statement_problem(s, settings.r);
    // Ends the SET LOCALs as well, so the search_path is pinned again below, for the session this
    // time.
    Result end(PQexec(s.conn, "COMMIT"));
    if (!end.ok()) return statement_problem(s, end.r);
    // No JIT compiling: its hundreds of milliseconds would be most of a
    // search's time.
    Result session(PQexec(s.conn, "SET search_path = pg_catalog, pg_temp; SET client_min_messages = warning"));
    if (!session.ok()) return statement_problem(s, session.r);
    // Not checked: a server that refuses the setting still works, only without this gain.
    PQclear(PQexec(s.conn, "SET jit = off"));
    if (!PQgetisnull(settings.r, 0, 3)) s.schema = PQgetvalue(settings.r, 0, 3);
    // Built only now that the schema is final; in_schema puts these into every later statement.
    s.files = identifier(s.schema) + ".fpbatch_files";
    s.store = identifier(s.schema) + ".fpbatch_store";
    s.not_same = identifier(s.schema) + ".fpbatch_not_same";
    const int given = server_timeout_s.load();
    std::string set;
    for (int row = 0; row < 2; ++row) {
        const std::string name = PQgetvalue(settings.r, row, 0);
        int& ms = name == "lock_timeout" ? s.lock_ms : s.statement_ms;
        // With 30 given, both timeouts become 30000 ms; with 0, both are switched off. With a
        // negative value, one whose source is "default" gets DEFAULT_TIMEOUT_MS, and one set
        // elsewhere, say to 5000, is recorded as 5000 and not sent again.
        const bool ours = given >= 0 || std::strcmp(PQgetvalue(settings.r, row, 2), "default") == 0;
        ms = given >= 0 ? given * 1000 : ours ? DEFAULT_TIMEOUT_MS : std::atoi(PQgetvalue(settings.r, row, 1));
        if (ours) set += "SET " + name + " = " + std::to_string(ms) + "; ";
        // False for 0 as well, since there is then no limit to lift.
        if (name == "statement_timeout") s.own_statement_timeout = ours && ms > 0;
    }
    if (!set.empty()) {
        Result timeouts(PQexec(s.conn, set.c_str()));
        if (!timeouts.ok()) return statement_problem(s, timeouts.r);
    }
    return "";
}

} // namespace postgres_engine

using namespace postgres_engine;

int postgres_library_version() { return PQlibVersion(); }

// An empty password does not count. A location libpq cannot parse counts as holding one when its
// shown form differs from it.
bool postgres_location_password(const std::string& location)
{
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(location.c_str(), &problem);
    PQfreemem(problem);
    if (!options) return shown_postgres_location(location) != location;
    bool found = false;
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
    PQconninfoFree(options);
    return found;
}

// Read once by set_up_session, so it must be set before a store is opened; open sessions keep
// their timeouts.
void set_postgres_timeout(int seconds) { server_timeout_s.store(seconds); }

void cancel_postgres_statements()
{
    // Raised before any slot is read, so close_session either has already emptied the slot or
    // waits for this count to drop.
    cancelling.fetch_add(1);
    for (CancelSlot& slot : cancel_slots)
        if (PGcancel* cancel = slot.cancel.load()) {
            // Set before the request goes out, so that statement_problem sees it when the
            // cancelled statement fails.
            cancel_sent.store(true);
            char why[256];  // on the handler's stack, as PQcancel asks
            PQcancel(cancel, why, sizeof why);
        }
    cancelling.fetch_sub(1);
}
