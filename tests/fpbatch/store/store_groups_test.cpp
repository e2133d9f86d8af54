// The groups of copies found a block of rows at a time (find_store_groups,
// which dupes uses) against find_groups over every fingerprint in memory:
// the same groups however small the blocks.
#include <gtest/gtest.h>

#include <random>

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
    for (int k = 0; k < 5; ++k) rows.push_back(print_row("/m/silent" + std::to_string(k), Fingerprint{}));
    StoredFile failed = print_row("/m/failed", originals[0]);
    failed.status = Outcome::failed;
    failed.reason = "unreadable";
    rows.push_back(failed);
    ASSERT_TRUE(store->put(rows, error)) << error;
    ASSERT_TRUE(store->optimize(IndexUpkeep::pending, error)) << error;

    StoredPrints prints;
    ASSERT_TRUE(load_stored_prints(*store, prints, error)) << error;
    std::vector<std::vector<std::int64_t>> expected;
    for (const auto& g : find_groups(prints.index, DUPES_RATE, 4)) {
        expected.emplace_back();
        for (std::uint32_t s : g) expected.back().push_back(prints.ids[s]);
    }
    ASSERT_GT(expected.size(), 250u);

    for (std::size_t block : {std::size_t{100000}, std::size_t{100}, std::size_t{401}, std::size_t{1205}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        StoreGroups found;
        ASSERT_TRUE(find_store_groups(*store, DUPES_RATE, 3, found, error, block)) << error;
        EXPECT_EQ(found.groups, expected);
        EXPECT_EQ(found.prints, prints.ids.size());
        EXPECT_EQ(found.uninformative, prints.uninformative);
        EXPECT_EQ(found.first_row, prints.ids.front());
    }
}
