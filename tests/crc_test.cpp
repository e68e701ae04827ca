#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string_view>
#include <vector>

#include "archive/crc16.h"
#include "stream_writer.h"

namespace qeb {
namespace {

using CrcFn = uint16_t (*)(uint16_t, const uint8_t*, size_t);

struct Path {
    const char* name;
    CrcFn fn;
};

void PrintTo(const Path& path, std::ostream* os)
{
    *os << path.name;
}

// The byte step the output window uses, chained as a block.
uint16_t crc_by_steps(uint16_t crc, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = crc16_step(crc, p[i]);
    return crc;
}

const Path STEPS = {"byte_steps", crc_by_steps};
const Path DISPATCHED = {"dispatched", crc16_update};
const Path PORTABLE = {"portable", crc16_update_portable};
#ifdef QEB_CRC16_CLMUL
const Path CLMUL = {"clmul", crc16_update_clmul};
const Path VPCLMUL = {"vpclmul", crc16_update_vpclmul};
#endif

// Built on every target; a CPU without the feature skips it instead of passing.
std::vector<Path> every_path()
{
#ifdef QEB_CRC16_CLMUL
    return {STEPS, DISPATCHED, PORTABLE, CLMUL, VPCLMUL};
#else
    return {STEPS, DISPATCHED, PORTABLE};
#endif
}

bool runnable(const Path& path)
{
#ifdef QEB_CRC16_CLMUL
    if (path.fn == CLMUL.fn)
        return crc16_clmul_supported();
    if (path.fn == VPCLMUL.fn)
        return crc16_vpclmul_supported();
#endif
    (void)path;
    return true;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

const uint8_t* bytes(std::string_view s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

struct CheckValue {
    std::string_view text;
    uint16_t crc;
};
const CheckValue CHECK_VALUES[] = {{"123456789", 0xBB3D}, {"abc", 0x9738}, {"", 0}};

TEST(Crc16Reference, CheckValues)
{
    for (const CheckValue& c : CHECK_VALUES) {
        EXPECT_EQ(ref_crc16(0, bytes(c.text), c.text.size()), c.crc) << c.text;
        EXPECT_EQ(crc16_block(bytes(c.text), c.text.size()), c.crc) << c.text;
    }
}

class Crc16Path : public testing::TestWithParam<Path> {
   protected:
    void SetUp() override
    {
        if (!runnable(GetParam()))
            GTEST_SKIP() << GetParam().name << " needs a CPU feature this one lacks";
    }
    uint16_t crc(uint16_t seed, const uint8_t* p, size_t n) const
    {
        return GetParam().fn(seed, p, n);
    }
};

TEST_P(Crc16Path, CheckValues)
{
    for (const CheckValue& c : CHECK_VALUES)
        EXPECT_EQ(crc(0, bytes(c.text), c.text.size()), c.crc) << c.text;
}

TEST_P(Crc16Path, EveryLengthAndAlignmentMatchesBitwise)
{
    const std::vector<uint8_t> data = random_bytes(300 + 64, 1);
    for (size_t offset = 0; offset < 64; ++offset)
        for (size_t len = 0; len <= 300; ++len) {
            const uint8_t* p = data.data() + offset;
            const uint16_t seed = static_cast<uint16_t>(0x1234 + 977 * len + offset);
            ASSERT_EQ(crc(seed, p, len), ref_crc16(seed, p, len))
                << "offset " << offset << " length " << len;
            ASSERT_EQ(crc(0, p, len), ref_crc16(0, p, len))
                << "offset " << offset << " length " << len;
        }
}

// Around the wide steps: 64-byte and 256-byte blocks with every tail.
TEST_P(Crc16Path, BlockStepsAndTailsMatchBitwise)
{
    const std::vector<uint8_t> data = random_bytes(1300 + 3, 5);
    for (size_t len = 300; len <= 1300; ++len) {
        const uint8_t* p = data.data() + len % 4;
        ASSERT_EQ(crc(0x5A5A, p, len), ref_crc16(0x5A5A, p, len)) << "length " << len;
    }
}

TEST_P(Crc16Path, LargeBlocksMatchBitwise)
{
    const std::vector<uint8_t> data = random_bytes((1 << 20) + 100, 2);
    for (size_t len :
         {size_t{4096}, size_t{32768}, size_t{32768 + 77}, size_t{65536 + 15}, data.size()}) {
        const uint8_t* p = data.data() + data.size() - len;
        EXPECT_EQ(crc(0xBEEF, p, len), ref_crc16(0xBEEF, p, len)) << "length " << len;
    }
}

TEST_P(Crc16Path, ChainedCallsEqualOneCall)
{
    const std::vector<uint8_t> data = random_bytes(700, 3);
    const uint16_t whole = ref_crc16(0, data.data(), data.size());
    for (const Path& second : every_path()) {
        if (!runnable(second))
            continue;
        for (size_t cut = 0; cut <= data.size(); ++cut) {
            const uint16_t first = crc(0, data.data(), cut);
            ASSERT_EQ(second.fn(first, data.data() + cut, data.size() - cut), whole)
                << "then " << second.name << ", cut at " << cut;
        }
    }

    // Many uneven pieces, as a streaming reader hands them over.
    std::mt19937 rng(4);
    uint16_t chained = 0;
    for (size_t at = 0; at < data.size();) {
        const size_t piece = std::min<size_t>(rng() % 150, data.size() - at);
        chained = crc(chained, data.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(chained, whole);
}

INSTANTIATE_TEST_SUITE_P(All, Crc16Path, testing::ValuesIn(every_path()),
                         [](const testing::TestParamInfo<Path>& info) { return info.param.name; });

}  // namespace
}  // namespace qeb
