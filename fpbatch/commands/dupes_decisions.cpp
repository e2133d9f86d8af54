/*
 * Turns decisions about stored rows into pairs and writes them to the store. read_decisions hands
 * each line that is not blank to a fresh DecisionLine and collects what it parsed.
 * record_decisions then looks up every named row before it writes anything, splits each decision
 * into pairs with every_pair, and lets the last word on a pair stand.
 */
#include "commands/dupes_decisions.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "cli/exit_codes.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "import/json_reader.h"
#include "output/text.h"
#include "run/line_reader.h"
#include "run/paths.h"

namespace {

// The longest line of a decision file: far more than a page's decisions.
constexpr std::size_t MAX_DECISION_LINE_BYTES = 1 << 20;

// Reads {"not_same":[...]} or {"same_again":[...]}: one of the two keys,
// its rows as whole numbers of stored rows.
class DecisionLine final : public JsonFieldReader {
public:
    RowDecision decision;
    // Still 0 after a line that parsed means an object without a decision, which read_decisions
    // turns down itself.
    std::size_t keys = 0;

    void start() override
    {
        decision = RowDecision{};
        keys = 0;
    }
    bool field(const std::string& key, const JsonItem& item) override
    {
        if (key != "not_same" && key != "same_again") return fail("'" + key + "' is no decision (not_same, same_again)");
        if (item.kind != JsonItem::array) return fail(key + " takes a list of rows");
        // Counts the same key given twice as well, so the rows of two lists never run together in
        // one decision.
        if (++keys > 1) return fail("one decision a line");
        decision.not_same = key == "not_same";
        return true;
    }
    bool element(const std::string& key, const JsonItem& item) override
    {
        (void)key;
        if (item.kind != JsonItem::number || !item.whole || item.value < 1 || item.value > INT64_MAX)
            return fail("a row is a whole number from 1");
        decision.rows.push_back(static_cast<std::int64_t>(item.value));
        return true;
    }
    bool array_end(const std::string& key, std::size_t elements) override
    {
        // Counts the rows as written: [5,5] passes here, and every_pair later makes no pair of it.
        if (elements < 2) return fail(key + " takes two rows or more");
        return true;
    }
};

} // namespace

std::vector<NotSamePair> every_pair(const std::vector<std::int64_t>& rows)
{
    // Sorting puts equal rows side by side for unique and makes the earlier of two rows the lower:
    // {9,3,4,3} becomes 3,4,9 and gives (3,4), (3,9), (4,9).
    std::vector<std::int64_t> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<NotSamePair> out;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = i + 1; j < sorted.size(); ++j) out.push_back({sorted[i], sorted[j]});
    return out;
}

bool read_decisions(const std::string& path, std::vector<RowDecision>& out, std::string& error)
{
    const bool is_stdin = path == "-";
    std::FILE* f = is_stdin ? stdin : open_for_reading(path);
    if (!f) {
        error = "cannot read '" + path + "'";
        return false;
    }
    LineReader lines{f, MAX_DECISION_LINE_BYTES};
    std::string line;
    bool ok = true;
    // Testing ok first means no line is read after a bad one, so error keeps telling of the first.
    for (LineReader::Got got; ok && (got = lines.next(line)) != LineReader::Got::end;) {
        const std::string where = path + ":" + std::to_string(lines.number()) + ": ";
        if (got == LineReader::Got::too_long) {
            error = where + "a line longer than 1 MiB";
            ok = false;
            break;
        }
        // The \r lets an empty line with a Windows line ending count as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        DecisionLine reader;
        if (!read_json_object_line(line, reader)) {
            error = where + reader.error;
            ok = false;
        } else if (reader.keys == 0) {
            error = where + "no decision (not_same or same_again)";
            ok = false;
        } else {
            // Adds to whatever out holds; decisions from earlier lines stay in it when a later
            // line fails, so out is complete only on true.
            out.push_back(reader.decision);
        }
    }
    // A read error ends the loop just as the end of the file does, so it has to be asked for
    // separately.
    if (ok && lines.failed()) {
        error = "reading '" + path + "' failed";
        ok = false;
    }
    if (!is_stdin) std::fclose(f);
    return ok;
}

int record_decisions(const std::string& db, const std::vector<RowDecision>& decisions)
{
    std::unique_ptr<FingerprintStore> store = open_command_store("dupes", db, StoreAccess::update);
    if (!store) return EXIT_IO;
    std::string error;
    // A pair's last decision is the one recorded: a later line of a
    // decision file wins over an earlier one.
    std::map<std::pair<std::int64_t, std::int64_t>, bool> last;
    for (const RowDecision& d : decisions) {
        for (const std::int64_t id : d.rows) {
            StoredFile row;
            bool found = false;
            if (!store->find_id(id, row, found, error)) {
                error_message("dupes", error);
                return EXIT_IO;
            }
            if (!found) return usage_error("dupes", "the store holds no row @" + std::to_string(id) + "; nothing was recorded");
        }
        // every_pair puts the lower row first, so [15,12] and [12,15] share one key. After
        // not_same [3,4,9] and then same_again [4,9], (3,4) and (3,9) are apart and (4,9) is
        // together.
        for (const NotSamePair& p : every_pair(d.rows)) last[{p.a, p.b}] = d.not_same;
    }
    std::vector<NotSamePair> apart, together;
    // Each pair lands in exactly one of the two lists, in ascending order.
    for (const auto& [p, not_same] : last) (not_same ? apart : together).push_back({p.first, p.second});
    if (!store->set_not_same(together, false, error) || !store->set_not_same(apart, true, error)) {
        error_message("dupes", error);
        return EXIT_IO;
    }
    bool ok = true;
    auto pair_text = [](const NotSamePair& p) { return "@" + std::to_string(p.a) + " and @" + std::to_string(p.b); };
    for (const NotSamePair& p : together) ok = ok && print_line(pair_text(p) + ": no longer kept apart");
    for (const NotSamePair& p : apart) ok = ok && print_line(pair_text(p) + ": kept apart (different recordings)");
    // Buffered lines may fail only when flushed. The store has been written by now, so this exit
    // code does not mean that the decisions were lost.
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    return EXIT_OK;
}
