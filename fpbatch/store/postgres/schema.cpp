// The tables of the store on a PostgreSQL server: checked to be exactly
// fpbatch's before any row is read, made on first use and brought up to
// date, and the right to write them.
#include "store/postgres/engine.h"

namespace postgres_engine {

// Guards the store's tables before rows are read or written. schema_problem goes from the settings
// table outward: table_problem compares a table's catalog entries with the expected ones,
// read_right_problem confirms SELECT, and only then does store_setting read rows.
// make_or_upgrade_tables runs that same check inside one transaction, under an advisory lock,
// around the statements that create and upgrade. The functions named _problem, and
// make_or_upgrade_tables, return an empty string for success and a message otherwise; those
// returning bool fill why when they return false.
bool store_setting(const Session& s, const std::string& name, std::string& value, bool& found, std::string& why)
{
    Result r(exec_params(s, "SELECT value FROM {store} WHERE name = $1", {name}));
    if (r.status() != PGRES_TUPLES_OK) {
        why = statement_problem(s, r.r);
        return false;
    }
    // A missing name is no failure: the call returns true with found false and leaves value as it
    // was. A caller that reuses one string for several settings must therefore test found before
    // it looks at value.
    found = PQntuples(r.r) == 1;
    if (found) value = PQgetvalue(r.r, 0, 0);
    return true;
}

bool relation_exists(const Session& s, const char* name, bool& exists, std::string& why)
{
    // Without a schema there is nowhere a table could be, so the answer is a plain "no" and no
    // statement is sent.
    if (s.schema.empty()) {
        exists = false;
        return true;
    }
    // Read from pg_class with the statement's own snapshot: a table
    // another session made and committed a moment ago is seen (the
    // server's cached catalog, which to_regclass reads, may not yet).
    Result r(exec_params(s,
                         "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                         "ON n.oid = c.relnamespace WHERE c.relname = $1 AND n.nspname = $2)",
                         {name, s.schema}));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) {
        why = statement_problem(s, r.r);
        return false;
    }
    // In text format the server writes a boolean as "t" or "f", so the first character decides.
    // The same test is used for the booleans in the functions below.
    exists = PQgetvalue(r.r, 0, 0)[0] == 't';
    return true;
}

// Drops spaces and parentheses, so that definitions the server spaces or brackets differently
// compare equal: "UNIQUE (library, path)" becomes "UNIQUElibrary,path". The result is for
// comparing only; it is no longer SQL.
std::string bare_definition(const char* definition)
{
    std::string out;
    for (const char* c = definition; *c; ++c)
        if (*c != ' ' && *c != '(' && *c != ')') out += *c;
    return out;
}

// Makes a name fit for a one-line message: a line break or an escape character in it becomes '?'.
// The cast to unsigned char matters where char is signed, since the bytes of a UTF-8 letter would
// otherwise be negative, count as below 0x20 and be replaced too.
std::string shown_name(const char* name)
{
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Returns the first difference found, from the cheapest facts to the most detailed: kind and
// owner, things attached to the table, columns, defaults, constraints, and last what those depend
// on. columns holds pairs of name and type in table order, and column_count says how many of them
// the table must have. A statement that fails is returned as a problem too, so an unanswered
// question never passes as a match.
std::string table_problem(const Session& s, const char* table, const char* const (*columns)[2], int column_count)
{
    const std::string t = table;
    const std::string not_ours = t == "fpbatch_store" ? "the database has a table fpbatch_store that is not fpbatch's; nothing was changed"
                                                      : "its table " + t + " is not fpbatch's; nothing was changed";
    auto has = [&t](const char* what) { return "its table " + t + " has " + what + ", which fpbatch's has not; nothing was changed"; };
    // Catalog names are written with pg_catalog so that a table or function of the same name
    // elsewhere on the search_path is not picked up instead. The yes() calls below number the
    // columns of this select list from 0, so a new one belongs at the end.
    Result facts(exec_params(
        s,
        "SELECT c.oid, c.relkind::pg_catalog.text, "
        "c.relrowsecurity OR c.relforcerowsecurity OR EXISTS (SELECT 1 FROM pg_catalog.pg_policy p WHERE p.polrelid = c.oid), "
        "EXISTS (SELECT 1 FROM pg_catalog.pg_rewrite w WHERE w.ev_class = c.oid), "
        "EXISTS (SELECT 1 FROM pg_catalog.pg_trigger g WHERE g.tgrelid = c.oid AND NOT g.tgisinternal), "
        "EXISTS (SELECT 1 FROM pg_catalog.pg_inherits i WHERE i.inhrelid = c.oid OR i.inhparent = c.oid), "
        // Trusted: this role, the owner of the schema (who may drop and
        // remake the table anyway) or one of its members, which takes in
        // every superuser, or (for a role that is no superuser, which is a
        // member of every role) a role this one is a member of.
        "c.relowner = u.oid OR pg_catalog.pg_has_role(c.relowner, n.nspowner, 'MEMBER') OR "
        "(NOT u.rolsuper AND pg_catalog.pg_has_role(c.relowner, 'MEMBER')), "
        "o.rolname::pg_catalog.text "
        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_catalog.pg_roles o ON o.oid = c.relowner JOIN pg_catalog.pg_roles u ON u.rolname = CURRENT_USER "
        "WHERE n.nspname = $1 AND c.relname = $2",
        {s.schema, t}));
    if (facts.status() != PGRES_TUPLES_OK) return statement_problem(s, facts.r);
    // Relkind "r" is an ordinary table. A view, a partitioned table or a foreign table of this
    // name is refused here, and so is a table that does not exist, which gives no row.
    if (PQntuples(facts.r) != 1 || std::strcmp(PQgetvalue(facts.r, 0, 1), "r") != 0) return not_ours;
    auto yes = [&facts](int column) { return PQgetvalue(facts.r, 0, column)[0] == 't'; };
    // The later queries go by this oid rather than by name, so they all describe the table that
    // was judged here even if it is renamed meanwhile.
    const std::string oid = PQgetvalue(facts.r, 0, 0);
    // The owner comes first because an owner can add a rule or a trigger at any later moment; the
    // absence of one now means little unless the owner is acceptable.
    if (!yes(6))
        return "its table " + t + " belongs to role '" + shown_name(PQgetvalue(facts.r, 0, 7)) +
               "', which this role does not trust (a table's owner can make it run code as whoever reads or writes it: "
               "fpbatch uses tables owned by this role, a role it is a member of, the owner of their schema or a "
               "superuser); nothing was changed";
    // Each of these makes a plain statement do something else: a rule rewrites it, row-level
    // security hides or refuses rows, a trigger runs further code, and a SELECT on a parent table
    // returns its children's rows as well.
    if (yes(3)) return has("rules");
    if (yes(2)) return has("row-level security");
    if (yes(4)) return has("triggers");
    if (yes(5)) return has("tables that inherit from it or that it inherits from");

    // System columns have numbers below 1 and dropped columns stay in pg_attribute, so both are
    // filtered out. The order by attnum is what lets row i be compared with columns[i].
    Result cols(exec_params(s,
                            "SELECT a.attname::pg_catalog.text, pg_catalog.format_type(a.atttypid, a.atttypmod), "
                            "a.attgenerated <> '' OR a.attidentity <> '' FROM pg_catalog.pg_attribute a "
                            "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                            {oid}));
    if (cols.status() != PGRES_TUPLES_OK) return statement_problem(s, cols.r);
    const int n = PQntuples(cols.r);
    // The count is compared first, and the loop runs only while same holds, so columns[i] is not
    // read past column_count. Types are compared as format_type spells them, which the expected
    // lists must follow.
    bool same = n == column_count;
    for (int i = 0; same && i < n; ++i)
        same = std::strcmp(PQgetvalue(cols.r, i, 0), columns[i][0]) == 0 && std::strcmp(PQgetvalue(cols.r, i, 1), columns[i][1]) == 0;
    if (!same) return not_ours;
    // A generated or identity column can have the right name and type, so the comparison above
    // would let it through.
    for (int i = 0; i < n; ++i)
        if (PQgetvalue(cols.r, i, 2)[0] == 't') return has("a generated or identity column");

    // fpbatch_files' id takes the next number of its own sequence (the one
    // the column owns); no other column has a default.
    Result defaults(exec_params(
        s,
        "SELECT d.adnum = 1 AND pg_catalog.pg_get_expr(d.adbin, d.adrelid) IS NOT DISTINCT FROM "
        "(SELECT 'nextval(' || pg_catalog.quote_literal(q.objid::pg_catalog.regclass::pg_catalog.text) || '::regclass)' "
        "FROM pg_catalog.pg_depend q WHERE q.classid = 'pg_catalog.pg_class'::pg_catalog.regclass "
        "AND q.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND q.refobjid = d.adrelid "
        "AND q.refobjsubid = d.adnum AND q.deptype = 'a' LIMIT 1) "
        "FROM pg_catalog.pg_attrdef d WHERE d.adrelid = $1",
        {oid}));
    if (defaults.status() != PGRES_TUPLES_OK) return statement_problem(s, defaults.r);
    // The query gives one row for each default. For the files table that row must be true: the
    // default sits on column 1 and is nextval of the sequence that column owns. If the column owns
    // no sequence the inner SELECT is null, which IS NOT DISTINCT FROM turns into false instead of
    // null.
    const int want_defaults = t == "fpbatch_files" ? 1 : 0;  // fpbatch_store and fpbatch_not_same: none
    if (PQntuples(defaults.r) != want_defaults || (want_defaults && PQgetvalue(defaults.r, 0, 0)[0] != 't'))
        return "its table " + t + " has a column default that is not fpbatch's; nothing was changed";

    // The constraints fpbatch makes, as bare_definition gives them; a NOT
    // NULL constraint (which later servers list here) is a column's own.
    static const char* const FILES_CONSTRAINTS[] = {
        "PRIMARYKEYid", "UNIQUElibrary,path", "CHECKoctet_lengthpath>=1ANDoctet_lengthpath<=4096",
        "CHECKstatus=ANYARRAY[0,2]", "CHECKwordsISNULLORoctet_lengthwords=1024"};
    static const char* const STORE_CONSTRAINTS[] = {"PRIMARYKEYname"};
    // These lists must match what bare_definition makes of the server's text, so "PRIMARY KEY (a,
    // b)" is written "PRIMARYKEYa,b". They do not vary with the layout, unlike the column counts,
    // so a layout that changes a constraint would need a way to choose between lists.
    static const char* const NOT_SAME_CONSTRAINTS[] = {"PRIMARYKEYa,b", "CHECKa<b"};
    Result constraints(exec_params(s,
                                   "SELECT pg_catalog.pg_get_constraintdef(c.oid) FROM pg_catalog.pg_constraint c "
                                   "WHERE c.conrelid = $1 AND c.contype <> 'n'",
                                   {oid}));
    if (constraints.status() != PGRES_TUPLES_OK) return statement_problem(s, constraints.r);
    std::vector<std::string> got, want;
    for (int i = 0; i < PQntuples(constraints.r); ++i) got.push_back(bare_definition(PQgetvalue(constraints.r, i, 0)));
    if (t == "fpbatch_files") want.assign(std::begin(FILES_CONSTRAINTS), std::end(FILES_CONSTRAINTS));
    else if (t == "fpbatch_not_same") want.assign(std::begin(NOT_SAME_CONSTRAINTS), std::end(NOT_SAME_CONSTRAINTS));
    else want.assign(std::begin(STORE_CONSTRAINTS), std::end(STORE_CONSTRAINTS));
    // The server returns constraints in no promised order, so both sides are sorted. Comparing
    // whole vectors also catches an extra constraint or the same one twice.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want) return "its table " + t + " has constraints that are not fpbatch's; nothing was changed";

    // What the table's indexes, constraints and default use: its own
    // columns, its constraints (an index of a key), the sequence its id
    // owns, collations.  Anything else (a function or operator class of
    // some schema, another table) is another program's.
    Result uses(exec_params(
        s,
        "SELECT pg_catalog.count(*) FROM pg_catalog.pg_depend d "
        "WHERE ((d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid IN "
        "(SELECT i.indexrelid FROM pg_catalog.pg_index i WHERE i.indrelid = $1)) "
        "OR (d.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.objid IN "
        "(SELECT c.oid FROM pg_catalog.pg_constraint c WHERE c.conrelid = $1)) "
        "OR (d.classid = 'pg_catalog.pg_attrdef'::pg_catalog.regclass AND d.objid IN "
        "(SELECT a.oid FROM pg_catalog.pg_attrdef a WHERE a.adrelid = $1))) "
        "AND NOT (d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND (d.refobjid = $1 OR d.refobjid IN "
        "(SELECT q.objid FROM pg_catalog.pg_depend q WHERE q.classid = 'pg_catalog.pg_class'::pg_catalog.regclass "
        "AND q.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass AND q.refobjid = $1 AND q.deptype = 'a'))) "
        "AND NOT (d.refclassid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.refobjid IN "
        "(SELECT c.oid FROM pg_catalog.pg_constraint c WHERE c.conrelid = $1)) "
        "AND d.refclassid <> 'pg_catalog.pg_collation'::pg_catalog.regclass",
        {oid}));
    if (uses.status() != PGRES_TUPLES_OK || PQntuples(uses.r) != 1) return statement_problem(s, uses.r);
    // The server records no dependency on its own pinned functions and operators, so octet_length
    // in a CHECK adds nothing to the count. An index on an expression that calls a user's function
    // does, and makes it nonzero.
    if (std::strcmp(PQgetvalue(uses.r, 0, 0), "0") != 0)
        return "its table " + t +
               " has an index, constraint or default that uses a function, operator or table that is not fpbatch's; "
               "nothing was changed";
    return "";
}

// Fills library and layout for the caller when it returns an empty string; after a problem neither
// should be relied on. For a store of layout 2 the path is: check the settings table, read its
// three settings, check fpbatch_files with the column count of layout 2, skip fpbatch_not_same,
// and confirm the right to read.
std::string schema_problem(const Session& s, std::string& library, int& layout)
{
    std::string why = table_problem(s, "fpbatch_store", STORE_COLUMNS, static_cast<int>(std::size(STORE_COLUMNS)));
    if (!why.empty()) return why;
    // Asked before the first row is read, so a role without SELECT gets the message that names the
    // GRANT and not a bare permission error. Only the settings table is asked about, as
    // fpbatch_files has not been checked yet.
    why = read_right_problem(s, true);
    if (!why.empty()) return why;
    std::string value;
    bool found = false;
    if (!store_setting(s, "application", value, found, why)) return why;
    // The right columns alone do not prove whose table it is, since name and value are common
    // ones; the application row settles it.
    if (!found || value != APPLICATION) return "the database has a table fpbatch_store that is not fpbatch's; nothing was changed";
    if (!store_setting(s, "schema_version", value, found, why)) return why;
    layout = 0;
    // The text must match exactly, so "02" is not taken for layout 2. found is tested as well
    // because value still holds the application name when there is no schema_version row.
    for (int l = 1; l <= LAYOUT_VERSION; ++l)
        if (found && value == std::to_string(l)) layout = l;
    if (layout == 0) {
        if (found && value.size() < 6 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            std::stoi(value) > LAYOUT_VERSION)
            return "it was written by a later fpbatch (layout " + value + "); nothing was changed";
        return "its layout version is not one fpbatch knows; nothing was changed";
    }
    if (!store_setting(s, "library", library, found, why)) return why;
    if (!found) return "it lacks its library name; nothing was changed";
    // The older layouts are leading parts of the one COLUMNS list, given by their counts. A new
    // column can therefore only be appended; inserting or reordering one would make older stores
    // fail this check. Layouts 2 and 3 have the same columns here.
    why = table_problem(s, "fpbatch_files", COLUMNS,
                        layout == 1   ? LAYOUT_1_COLUMNS
                        : layout <= 3 ? LAYOUT_2_COLUMNS
                                      : static_cast<int>(std::size(COLUMNS)));
    // The table of pairs belongs to the layout from version 3 on, so an older store is not faulted
    // for lacking it.
    if (why.empty() && layout >= 3)
        why = table_problem(s, "fpbatch_not_same", NOT_SAME_COLUMNS, static_cast<int>(std::size(NOT_SAME_COLUMNS)));
    return why.empty() ? read_right_problem(s, false) : why;
}

// Everything happens in one transaction, which PostgreSQL also applies to CREATE and ALTER, so a
// failure at any step leaves the database as it was. A new store is made at layout 1 and climbs
// the same upgrade steps as an old one. On a store already up to date it only checks.
std::string make_or_upgrade_tables(const Session& s)
{
    PGconn* conn = s.conn;
    if (s.schema.empty())
        return "there is no schema to make the store's tables in: the search_path of the database and the role "
               "names none that exists and this role may use (?options=-c%20search_path%3DSCHEMA names one); nothing "
               "was changed";
    // Takes over r and clears it, so callers must not touch it after. The message and the SQLSTATE
    // are used before PQclear because the state string lives inside r. SQLSTATE 42501 is
    // insufficient privilege; r may be null when libpq could not make a result.
    auto failed = [&s](PGresult* r) {
        std::string why = statement_problem(s, r);
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        if (state && std::strcmp(state, "42501") == 0)
            why = "this role may not make the store's tables (" + why +
                  "); run the first 'fpbatch index' or 'fpbatch import' as a role that may create tables in this database, "
                  "and the first of a newer fpbatch as the role that owns them";
        PQclear(r);
        PQclear(PQexec(s.conn, "ROLLBACK"));
        return why;
    };
    auto run = [&s](const char* sql) { return PQexec(s.conn, in_schema(s, sql).c_str()); };
    // Read committed whatever the connection's default: each statement then
    // sees what other sessions committed before it, so the check after the
    // lock sees tables another session made while this one waited.
    PGresult* r = PQexec(conn, "BEGIN ISOLATION LEVEL READ COMMITTED");
    if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
    PQclear(r);
    // The key is the bytes of "fpbatch" as one number.
    r = PQexec(conn, "SELECT pg_catalog.pg_advisory_xact_lock(28834015468610408)");
    // A second session waits at this lock until the first ends its transaction, then finds the
    // finished tables and creates nothing. The lock goes with COMMIT or ROLLBACK, so no exit below
    // has to release it.
    if (PQresultStatus(r) != PGRES_TUPLES_OK) return failed(r);
    PQclear(r);
    bool exists = false;
    std::string why;
    if (!relation_exists(s, "fpbatch_store", exists, why)) {
        PQclear(PQexec(conn, "ROLLBACK"));
        return why;
    }
    if (!exists) {
        // fpbatch_files without the settings table cannot be recognised as part of a store, so it
        // is refused by name before anything is created.
        bool files = false;
        if (!relation_exists(s, "fpbatch_files", files, why)) {
            PQclear(PQexec(conn, "ROLLBACK"));
            return why;
        }
        if (files) {
            PQclear(PQexec(conn, "ROLLBACK"));
            return "the database has a table fpbatch_files that is not fpbatch's; nothing was changed";
        }
        for (const char* sql : CREATE_SQL) {
            r = run(sql);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) {
                // A sequence or an index of another program's under a name
                // the tables' own take.
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                // 42P07 means a relation name is in use, and sequences and indexes share those
                // names with tables; 42710 is the same for other objects. Other errors go to
                // failed, which explains a missing privilege.
                if (state && (std::strcmp(state, "42P07") == 0 || std::strcmp(state, "42710") == 0)) {
                    why = "the database has a table, sequence or index that is not fpbatch's under a name fpbatch's "
                          "tables take (" + statement_problem(s, r) + "); nothing was changed";
                    PQclear(r);
                    PQclear(PQexec(conn, "ROLLBACK"));
                    return why;
                }
                return failed(r);
            }
            PQclear(r);
        }
        // The version is 1 because the tables just created have that layout; the steps below raise
        // it. The library row is written as well, since schema_problem refuses a store without it.
        r = exec_params(s,
                        "INSERT INTO {store} (name, value) VALUES ('application', $1), ('schema_version', '1'), "
                        "('library', '')",
                        {APPLICATION});
        if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
        PQclear(r);
    }
    std::string library;
    int layout = 0;
    // Tables made a moment ago take the same check as existing ones. It runs under the lock, so
    // another session in this function cannot change the layout between this reading and the
    // steps.
    why = schema_problem(s, library, layout);
    if (!why.empty()) {
        PQclear(PQexec(conn, "ROLLBACK"));
        return why;
    }
    // layout is not changed between the steps, so each condition names all the layouts that still
    // need its step: from 1 all three run, from 2 the last two, from 3 only the last, and from 4
    // none.
    if (layout == 1) {
        // Its work grows with the store (minutes for millions of rows).
        if (s.own_statement_timeout) {
            // SET LOCAL ends with the transaction, so the session's own timeout comes back without
            // a reset. When the flag is not set, the timeout in force stays in force.
            r = PQexec(conn, "SET LOCAL statement_timeout = 0");
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
            PQclear(r);
        }
        for (const char* sql : UPGRADE_TO_2_SQL) {
            r = run(sql);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
            PQclear(r);
        }
    }
    if (layout <= 2) {
        for (const char* sql : UPGRADE_TO_3_SQL) {
            r = run(sql);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
            PQclear(r);
        }
    }
    if (layout <= 3) {
        for (const char* sql : UPGRADE_TO_4_SQL) {
            r = run(sql);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
            PQclear(r);
        }
        // What the steps made is held to the layout of a new store before
        // it is committed.
        why = schema_problem(s, library, layout);
        // A mismatch undoes the creation and every step together, so a partly upgraded store is
        // not committed.
        if (!why.empty()) {
            PQclear(PQexec(conn, "ROLLBACK"));
            return why;
        }
    }
    // Reached with nothing to do as well, to end the transaction and let go of the lock.
    r = PQexec(conn, "COMMIT");
    if (PQresultStatus(r) != PGRES_COMMAND_OK) return failed(r);
    PQclear(r);
    return "";
}

// Expects the tables to exist already, as has_table_privilege raises an error for a name it cannot
// find, and that comes back as a statement problem. Rights on fpbatch_files are judged first, then
// its sequence.
std::string write_right_problem(const Session& s)
{
    Result r(exec_params(s,
                         "SELECT pg_catalog.has_table_privilege($1::pg_catalog.text, 'INSERT'), "
                         "pg_catalog.has_table_privilege($1::pg_catalog.text, 'UPDATE'), "
                         "pg_catalog.has_table_privilege($1::pg_catalog.text, 'DELETE'), "
                         "pg_catalog.pg_get_serial_sequence($1::pg_catalog.text, 'id'), "
                         "pg_catalog.has_sequence_privilege(pg_catalog.pg_get_serial_sequence($1::pg_catalog.text, 'id'), "
                         "'USAGE'), CURRENT_USER::pg_catalog.text",
                         {s.files}));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return statement_problem(s, r.r);
    // identifier runs before shown_name, so the role is first written as SQL would need it in a
    // GRANT and then cleared of control characters for the message.
    const std::string role = shown_name(identifier(PQgetvalue(r.r, 0, 5)).c_str());
    const std::string sequence = shown_name(PQgetvalue(r.r, 0, 3));
    std::string lacks;
    const char* const rights[] = {"INSERT", "UPDATE", "DELETE"};
    // Columns 0 to 2 of the result stand in the order of rights. A role that has only INSERT gets
    // "UPDATE, DELETE".
    for (int c = 0; c < 3; ++c)
        if (PQgetvalue(r.r, 0, c)[0] != 't') lacks += (lacks.empty() ? "" : ", ") + std::string(rights[c]);
    if (!lacks.empty())
        return "this role may only read the store (it lacks " + lacks + " on " + s.files +
               "; a writer that does not own the tables needs GRANT SELECT, INSERT, UPDATE, DELETE ON " + s.files +
               ", GRANT SELECT ON " + s.store + ", GRANT SELECT, INSERT, DELETE ON " + s.not_same +
               " and GRANT USAGE ON SEQUENCE " + sequence + " TO " + role +
               ", as docs/operations.md says); nothing was changed";
    // INSERT on the table does not cover its sequence: the default of id calls nextval, which
    // needs a right of its own.
    if (PQgetvalue(r.r, 0, 4)[0] != 't')
        return "this role may change the store's rows but not add any: it lacks USAGE on the sequence " + sequence +
               " that numbers them (GRANT USAGE ON SEQUENCE " + sequence + " TO " + role + "); nothing was changed";
    Result pairs(exec_params(s, "SELECT pg_catalog.has_table_privilege($1::pg_catalog.text, 'SELECT, INSERT, DELETE')",
                             {s.not_same}));
    if (pairs.status() != PGRES_TUPLES_OK || PQntuples(pairs.r) != 1) return statement_problem(s, pairs.r);
    if (PQgetvalue(pairs.r, 0, 0)[0] != 't')
        return "this role may write rows but not the pairs kept apart (GRANT SELECT, INSERT, DELETE ON " + s.not_same +
               " TO " + role + ", as docs/operations.md says); nothing was changed";
    return "";
}

// With store_only the query returns a constant true in place of the second answer, so the result
// is read the same way in both cases and lacks can only name the settings table.
std::string read_right_problem(const Session& s, bool store_only)
{
    // fpbatch_files is named only once it is known to be there.
    Result r(exec_params(s,
                         store_only ? "SELECT pg_catalog.has_table_privilege($1::pg_catalog.text, 'SELECT'), true, "
                                      "CURRENT_USER::pg_catalog.text"
                                    : "SELECT pg_catalog.has_table_privilege($1::pg_catalog.text, 'SELECT'), "
                                      "pg_catalog.has_table_privilege($2::pg_catalog.text, 'SELECT'), "
                                      "CURRENT_USER::pg_catalog.text",
                         store_only ? std::initializer_list<std::string>{s.store}
                                    : std::initializer_list<std::string>{s.store, s.files}));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return statement_problem(s, r.r);
    const bool store = PQgetvalue(r.r, 0, 0)[0] == 't', files = PQgetvalue(r.r, 0, 1)[0] == 't';
    if (store && files) return "";
    const std::string lacks = !store && !files ? s.store + " and " + s.files : !store ? s.store : s.files;
    return "this role may not read the store: it lacks SELECT on " + lacks + " (GRANT SELECT ON " + s.store + ", " +
           s.files + " TO " + shown_name(identifier(PQgetvalue(r.r, 0, 2)).c_str()) +
           ", as docs/operations.md says for a role that reads); nothing was changed";
}

std::string read_only_problem(const Session& s)
{
    Result r(exec_params(s, "SELECT pg_catalog.pg_is_in_recovery(), pg_catalog.current_setting('transaction_read_only')", {}));
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.r) != 1) return statement_problem(s, r.r);
    // The standby is tested first because a standby reports transaction_read_only as on too, and
    // would otherwise get the message about a setting.
    if (PQgetvalue(r.r, 0, 0)[0] == 't')
        return "the server is a standby, which only reads (match, dupes, list, export and compare work there): write to "
               "the primary (a URI with several hosts picks it with target_session_attrs=read-write); nothing was changed";
    if (std::strcmp(PQgetvalue(r.r, 0, 1), "on") == 0)
        return "this session may only read (default_transaction_read_only is on for the server, the database or this "
               "role); nothing was changed";
    return "";
}

} // namespace postgres_engine
