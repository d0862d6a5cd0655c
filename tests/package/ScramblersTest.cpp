/*
 * Checks the package and DB byte scramblers from two sides. Round trips over reproducible
 * pseudo-random buffers show that scrambling and descrambling undo each other in either order, but
 * a pair sharing the same mistake would pass them too. The descramblers are therefore also fed
 * hand-made groups of four bytes and compared with the exact expected output. The last test pins
 * what happens to a tail shorter than a group.
 */
#include "package/Scramblers.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed fixes the mt19937 sequence, so a failing length or kind gives the same bytes on every
// run.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(gen());
    }
    return b;
}

TEST(Scramblers, PackageScramblerIsTheInverseBothWays) {
    // 0 and 3 hold no whole group of four, 4, 12 and 1024 hold only whole ones, and 13 and 1027
    // leave a tail of one and three bytes.
    for (std::size_t n : {0u, 3u, 4u, 12u, 13u, 1024u, 1027u}) {
        const Bytes plain = RandomBytes(n, static_cast<std::uint32_t>(n));
        Bytes b = plain;
        ScramblePackageBytes(b.data(), b.size());
        if (n >= 4) {
            EXPECT_NE(b, plain);
        }
        DescramblePackageBytes(b.data(), b.size());
        EXPECT_EQ(b, plain) << n;
        DescramblePackageBytes(b.data(), b.size());
        ScramblePackageBytes(b.data(), b.size());
        EXPECT_EQ(b, plain) << n;
    }
}

TEST(Scramblers, DbScramblerIsTheInverseForEveryKind) {
    for (std::uint8_t kind : {0, 1, 2, 3, 255}) {
        const Bytes plain = RandomBytes(128 + 2, kind);
        Bytes b = plain;
        ScrambleDbBytes(b.data(), b.size(), kind);
        EXPECT_NE(b, plain);
        DescrambleDbBytes(b.data(), b.size(), kind);
        EXPECT_EQ(b, plain) << int(kind);
        DescrambleDbBytes(b.data(), b.size(), kind);
        ScrambleDbBytes(b.data(), b.size(), kind);
        EXPECT_EQ(b, plain) << int(kind);
    }
}

// Every single input bit lands where the format says: output byte j, bit k comes
// from input byte k mod 4, bit 2j + k div 4.
TEST(Scramblers, PackageDescramblerBitPermutation) {
    for (unsigned i = 0; i < 4; ++i) {
        for (unsigned b = 0; b < 8; ++b) {
            std::uint8_t g[4] = {};
            g[i] = static_cast<std::uint8_t>(1u << b);
            DescramblePackageBytes(g, 4);
            for (unsigned j = 0; j < 4; ++j) {
                unsigned expected = 0;
                for (unsigned k = 0; k < 8; ++k) {
                    // Input byte 1, bit 3 meets this only at j = 1, k = 5 (5 % 4 = 1, 2 + 1 = 3),
                    // so output byte 1 is 0x20 + 0x5A = 0x7A and the others stay at 0x5A.
                    if (k % 4 == i && 2 * j + k / 4 == b) {
                        expected |= 1u << k;
                    }
                }
                EXPECT_EQ(g[j], static_cast<std::uint8_t>(expected + 0x5A))
                    << "byte " << i << " bit " << b << " out " << j;
            }
        }
    }
}

TEST(Scramblers, DbDescramblerTransposesTwoBitFieldsThenSubtracts) {
    struct Case {
        std::uint8_t kind;
        std::uint8_t constant;
    };
    for (const Case c : {Case{0, 0xA5}, Case{1, 0x3C}, Case{2, 0x69}, Case{255, 0xA5}}) {
        EXPECT_EQ(DbScrambleConstant(c.kind), c.constant);
        // Input byte 1 holds the fields 3, 2, 1, 0 (bits 0-1 first): output byte j
        // gets field j of input byte 1 at bits 2-3.
        std::uint8_t g[4] = {0, 0x1B, 0, 0};
        DescrambleDbBytes(g, 4, c.kind);
        const std::uint8_t fields[4] = {3, 2, 1, 0};
        for (unsigned j = 0; j < 4; ++j) {
            // The cast wraps the negative difference to a byte: for kind 0, field 3 gives 12 -
            // 0xA5 = 0x67 and field 0 gives 0x5B.
            EXPECT_EQ(g[j], static_cast<std::uint8_t>((fields[j] << 2) - c.constant));
        }
    }
}

TEST(Scramblers, IncompleteLastGroupIsLeftAlone) {
    Bytes b = {1, 2, 3, 4, 5, 6, 7};
    DescramblePackageBytes(b.data(), b.size());
    EXPECT_EQ(b[4], 5);
    EXPECT_EQ(b[5], 6);
    EXPECT_EQ(b[6], 7);
    // Works on the buffer the package descrambler has already changed; only the untouched tail can
    // still be compared with its literal values.
    DescrambleDbBytes(b.data(), b.size(), 2);
    EXPECT_EQ(b[6], 7);
}

} // namespace
