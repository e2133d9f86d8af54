// Any bytes as the exchange file: the reader must stay inside its buffers
// and report a line whenever the file is not empty.  The same bytes, taken
// as little-endian words, must survive a write and a read unchanged.
#include <cstring>
#include <vector>

#include "exchange/exchange_file.h"
#include "fuzz/fuzz_files.h"

using fuzz_files::scratch;

namespace {

constexpr std::int32_t N = 256;
constexpr std::uint32_t UNTOUCHED = 0x5eed5eedU;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = scratch().file("exchange.tmp");

    // The bytes as a line.
    fuzz_files::write_bytes(path, data, size);
    std::FILE* f = std::fopen(path.c_str(), "r");
    FUZZ_CHECK(f);
    std::uint32_t values[N];
    for (auto& v : values) v = UNTOUCHED;
    bool read = read_exchange_line(f, values, N);
    std::fclose(f);
    FUZZ_CHECK(read == (size > 0));

    // The bytes as words, written and read back.
    std::vector<std::uint32_t> words(size / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        std::memcpy(&words[i], data + 4 * i, 4);
    f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f);
    write_exchange_line(f, words.data(), static_cast<std::int32_t>(words.size()), N);
    long length = std::ftell(f);
    std::fclose(f);
    FUZZ_CHECK(length > 0 && length <= N * 8 + (N - 1) * 3);

    f = std::fopen(path.c_str(), "r");
    FUZZ_CHECK(f);
    for (auto& v : values) v = UNTOUCHED;
    FUZZ_CHECK(read_exchange_line(f, values, N));
    std::fclose(f);
    for (std::int32_t i = 0; i < N; ++i) {
        std::uint32_t expected = static_cast<std::size_t>(i) < words.size() ? words[i] : 0;
        FUZZ_CHECK(values[i] == expected);
    }
    return 0;
}
