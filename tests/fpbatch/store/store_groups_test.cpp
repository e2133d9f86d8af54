// The pairs of copies found a block of rows at a time (find_store_pairs,
// which dupes uses in a large store) against candidate_pairs over every
// fingerprint in memory: the same pairs however small the blocks, and so
// the same groups round the kept copies, their words read back for them.
#include <gtest/gtest.h>

#include <random>

#include "store/copy_rank.h"
#include "store/store.h"
#include "store/store_groups.h"
#include "store/stored_prints.h"
#include "support/test_files.h"
#include "fpbatch/support/synthetic_prints.h"

namespace {

using test_files::TempDir;

StoredFile print_row(const std::string& path, const Fingerprint& words)
{
    StoredFile r;
    r.path = path;
    r.size = 1000;
    r.mtime_ns = 1700000000123456789LL;
    r.rate_family = 44100;
    r.fingerprinted_at = 1700000000;
    r.words = words;
    return r;
}

} // namespace

TEST(FpbatchStoreGroups, BlocksOfRowsGiveTheGroupsOfAllInMemory)
{
    TempDir dir("store-groups");
    const std::string path = (dir.path / "s.fps").string();
    std::string error;
    auto store = open_store(path, StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    // Originals, copies of some of them at rates up to 0.2 and shifts
    // (the copies of one stored far apart, so that a group spans blocks),
    // silent and failed rows among them.
    std::mt19937 gen(31);
    std::vector<Fingerprint> originals;
    std::vector<StoredFile> rows;
    for (int k = 0; k < 900; ++k) {
        originals.push_back(synthetic::random_print(gen));
        rows.push_back(print_row("/m/o" + std::to_string(k), originals.back()));
    }
    std::uniform_real_distribution<double> rate(0.0, 0.2);
    std::uniform_int_distribution<int> shift(-20, 20);
    for (int k = 0; k < 300; ++k) {
        const Fingerprint& of = originals[static_cast<std::size_t>(k * 3 % 900)];
        rows.push_back(print_row("/m/c" + std::to_string(k), synthetic::noisy_copy(of, rate(gen), shift(gen), gen)));
        // A copy of a copy now and then: a group of three.
        if (k % 7 == 0) rows.push_back(print_row("/m/cc" + std::to_string(k), synthetic::noisy_copy(rows.back().words, 0.05, 1, gen)));
    }
    // Chains: a copy at 0.2 and a copy of it at 0.18, past the threshold
    // of the original but near the first copy (joined through it).
    for (int k = 0; k < 40; ++k) {
        const Fingerprint& of = originals[static_cast<std::size_t>(k * 3 % 900 + 1)];
        const Fingerprint copy = synthetic::noisy_copy(of, 0.2, 2, gen);
        rows.push_back(print_row("/m/chain" + std::to_string(k), copy));
        rows.push_back(print_row("/m/chained" + std::to_string(k), synthetic::noisy_copy(copy, 0.18, -1, gen)));
    }
    for (int k = 0; k < 5; ++k) rows.push_back(print_row("/m/silent" + std::to_string(k), Fingerprint{}));
    StoredFile failed = print_row("/m/failed", originals[0]);
    failed.status = Outcome::failed;
    failed.reason = "unreadable";
    rows.push_back(failed);
    ASSERT_TRUE(store->put(rows, error)) << error;
    ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;

    StoredPrints prints;
    ASSERT_TRUE(load_stored_prints(*store, prints, error)) << error;
    const std::vector<RatedPair> expected = candidate_pairs(prints.index, DUPES_RATE, 4);
    ASSERT_GT(expected.size(), 250u);
    const auto anywhere = [](const std::string&, const std::string&) { return false; };
    const std::vector<std::uint32_t> rank = copy_ranks(prints, {}, anywhere);
    const std::vector<CopyGroup> groups =
        group_copies(prints.ids.size(), expected, rank, DUPES_RATE, index_pair_rate(prints.index));
    const bool through = std::any_of(groups.begin(), groups.end(), [](const CopyGroup& g) {
        return std::any_of(g.members.begin(), g.members.end(), [](const GroupMember& m) { return m.through != UINT32_MAX; });
    });
    ASSERT_TRUE(through) << "no member joined through another";

    auto same_pairs = [](const std::vector<RatedPair>& x, const std::vector<RatedPair>& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t k = 0; k < x.size(); ++k)
            if (x[k].a != y[k].a || x[k].b != y[k].b || x[k].rate != y[k].rate) return false;
        return true;
    };
    for (std::size_t block : {std::size_t{100000}, std::size_t{100}, std::size_t{401}, std::size_t{1205}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        StoredPrints rows_only;
        std::vector<RatedPair> pairs;
        // With paths where the blocks are small (a rule of folders to
        // keep needs them), else without.
        const bool with_paths = block < 1000;
        ASSERT_TRUE(find_store_pairs(*store, DUPES_RATE, 3, with_paths, rows_only, pairs, error, block)) << error;
        EXPECT_TRUE(same_pairs(pairs, expected)) << pairs.size() << " pairs, " << expected.size() << " in memory";
        EXPECT_TRUE(rows_only.index.prints.empty());
        EXPECT_EQ(rows_only.index.indexed, prints.index.indexed);
        EXPECT_EQ(rows_only.ids, prints.ids);
        EXPECT_EQ(rows_only.paths, with_paths ? prints.paths : std::vector<std::string>{});
        EXPECT_EQ(rows_only.sizes, prints.sizes);
        EXPECT_EQ(rows_only.mtimes, prints.mtimes);  // what dupes' actions check the files by
        EXPECT_EQ(rows_only.missing, prints.missing);
        EXPECT_EQ(rows_only.uninformative, prints.uninformative);
        ASSERT_EQ(copy_ranks(rows_only, {}, anywhere), rank);

        // The groups, a pair's rate the search did not give read from the
        // store, and then only their rows' words, as the slots of a print
        // set of their own.
        std::vector<CopyGroup> found =
            group_copies(rows_only.ids.size(), pairs, rank, DUPES_RATE, store_pair_rate(*store, rows_only, error));
        ASSERT_EQ(error, "");
        StoredPrints shown;
        ASSERT_TRUE(groups_with_words(*store, rows_only, found, shown, error)) << error;
        ASSERT_EQ(found.size(), groups.size());
        for (std::size_t g = 0; g < groups.size(); ++g) {
            ASSERT_EQ(found[g].members.size(), groups[g].members.size()) << g;
            for (std::size_t k = 0; k < groups[g].members.size(); ++k) {
                const GroupMember &want = groups[g].members[k], &got = found[g].members[k];
                EXPECT_EQ(shown.ids[got.slot], prints.ids[want.slot]) << g << " " << k;
                EXPECT_EQ(shown.index.prints[got.slot], prints.index.prints[want.slot]) << g << " " << k;
                EXPECT_EQ(shown.paths[got.slot], prints.paths[want.slot]) << g << " " << k;
                EXPECT_EQ(shown.mtimes[got.slot], prints.mtimes[want.slot]) << g << " " << k;
                EXPECT_EQ(got.rate, want.rate) << g << " " << k;
                EXPECT_EQ(got.through == UINT32_MAX ? 0 : shown.ids[got.through],
                          want.through == UINT32_MAX ? 0 : prints.ids[want.through]) << g << " " << k;
            }
        }
        EXPECT_EQ(shown.ids.front(), prints.ids.front());
    }
}
