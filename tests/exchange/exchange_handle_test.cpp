// The exchange file as the worker makes and keeps it: made by the worker
// itself beside the name temp_path gives when that name is taken, used
// through its handle whatever happens to the name, and deleted only while
// the name is still its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exchange/temp_path.h"
#include "platform/platform.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

std::string pid_name(const char* middle = "")
{
    char name[64];
    std::snprintf(name, sizeof name, "%u%s_fp.tmp", current_process_id(), middle);
    return name;
}

class ExchangeHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        exchange_file_remove();
        std::snprintf(temp_path, sizeof temp_path, "%s", (dir.path / pid_name()).string().c_str());
    }
    void TearDown() override { exchange_file_remove(); }

    // Writes text as one line and reads it back through the handle.
    std::string round_trip(const char* text)
    {
        std::FILE* out = exchange_file_begin();
        if (!out) return "(no exchange file)";
        std::fputs(text, out);
        EXPECT_TRUE(exchange_file_finish());
        std::string back;
        if (std::FILE* in = exchange_file_reader()) {
            for (int c; (c = std::fgetc(in)) != EOF;) back.push_back(static_cast<char>(c));
            std::fclose(in);
        }
        return back;
    }

    TempDir dir{"exchange"};
};

} // namespace

TEST_F(ExchangeHandle, IsMadeUnderTempPathAndEmptiedForEveryLine)
{
    EXPECT_EQ(round_trip("1a%2C2b%2C3c"), "1a%2C2b%2C3c");
    EXPECT_EQ(round_trip("ff"), "ff");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{pid_name()});
    exchange_file_remove();
    EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST_F(ExchangeHandle, ATakenNameIsLeftAloneAndTheNextFreeOneUsed)
{
    const Bytes theirs{'t', 'h', 'e', 'i', 'r', 's'};
    write_file(dir.path / pid_name(), theirs);
    write_file(dir.path / pid_name("_1"), theirs);
    EXPECT_EQ(round_trip("abc"), "abc");
    EXPECT_EQ(fs::path(temp_path).filename().string(), pid_name("_2"));
    EXPECT_EQ(read_file(dir.path / pid_name()), theirs);
    EXPECT_EQ(read_file(dir.path / pid_name("_1")), theirs);
    exchange_file_remove();
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{pid_name("_1"), pid_name()}));
}

TEST_F(ExchangeHandle, WithEveryNameTakenThereIsNoExchangeFile)
{
    write_file(dir.path / pid_name(), {});
    for (int k = 1; k <= 99; ++k) {
        char middle[8];
        std::snprintf(middle, sizeof middle, "_%d", k);
        write_file(dir.path / pid_name(middle), {});
    }
    EXPECT_EQ(exchange_file_begin(), nullptr);
    EXPECT_EQ(exchange_file_reader(), nullptr);
    EXPECT_EQ(list_dir(dir.path).size(), 100u);
}

#ifndef _WIN32
// On Windows nobody else can rename or delete the file while the worker
// holds it.
TEST_F(ExchangeHandle, ANameSwappedMeanwhileChangesNothingAndIsNotDeleted)
{
    EXPECT_EQ(round_trip("abc"), "abc");
    const fs::path name = dir.path / pid_name();
    fs::rename(name, dir.path / "moved-away");
    write_file(name, {'t', 'h', 'e', 'i', 'r', 's'});
    EXPECT_EQ(round_trip("def"), "def");
    exchange_file_remove();
    EXPECT_EQ(read_file(name), (Bytes{'t', 'h', 'e', 'i', 'r', 's'})) << "a file the worker did not make was changed";
    EXPECT_EQ(read_file(dir.path / "moved-away"), (Bytes{'d', 'e', 'f'}));
}
#endif
