/*
 * Converts package and DB data between stored and plain form, four bytes at a time. Descrambling
 * moves the bits first and then shifts each byte by a constant; scrambling undoes the shift first
 * and then moves the bits back, so the order of the two steps matters. Each group is copied out
 * before it is written back, which is what lets the functions work in place. Groups do not
 * influence each other, so a buffer may be processed in pieces if every cut lies at a multiple of
 * 4.
 */
#include "package/Scramblers.h"

#include <array>

namespace {

using Group = std::array<std::uint8_t, 4>;

Group Load(const std::uint8_t* p) {
    return {p[0], p[1], p[2], p[3]};
}

void Store(std::uint8_t* p, const Group& g) {
    for (std::size_t i = 0; i < 4; ++i) {
        p[i] = g[i];
    }
}

// out[j] bit k = in[k % 4] bit (2j + k / 4)
Group PermutePackage(const Group& in) {
    // Low output bits 0..3 take the even bit 2j of the four inputs, high bits 4..7 the odd bit 2j
    // + 1. Input 00 02 00 00 has bit 1 of byte 1 set, which lands in bit 5 of byte 0: 20 00 00 00.
    Group out{};
    for (unsigned j = 0; j < 4; ++j) {
        unsigned v = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const unsigned bit = (in[k % 4] >> (2 * j + k / 4)) & 1u;
            v |= bit << k;
        }
        out[j] = static_cast<std::uint8_t>(v);
    }
    return out;
}

// The inverse: in[i] bit b = out[b / 2] bit (i + 4 * (b % 2))
Group UnpermutePackage(const Group& out) {
    Group in{};
    for (unsigned i = 0; i < 4; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b) {
            const unsigned bit = (out[b / 2] >> (i + 4 * (b % 2))) & 1u;
            v |= bit << b;
        }
        in[i] = static_cast<std::uint8_t>(v);
    }
    return in;
}

// out[j] bits 2i..2i+1 = in[i] bits 2j..2j+1; its own inverse.
Group TransposeFields(const Group& in) {
    // For example, 1B 00 00 00 holds the fields 3, 2, 1, 0 from the low end and becomes 03 02 01
    // 00; a second pass restores it.
    Group out{};
    for (unsigned j = 0; j < 4; ++j) {
        unsigned v = 0;
        for (unsigned i = 0; i < 4; ++i) {
            v |= ((in[i] >> (2 * j)) & 3u) << (2 * i);
        }
        out[j] = static_cast<std::uint8_t>(v);
    }
    return out;
}

} // namespace

std::uint8_t DbScrambleConstant(std::uint8_t dbKind) {
    switch (dbKind) {
    case 1:
        return 0x3C;
    case 2:
        return 0x69;
    default:
        return 0xA5;
    }
}

void DescramblePackageBytes(std::uint8_t* buf, std::size_t len) {
    for (std::size_t off = 0; off + 4 <= len; off += 4) {
        Group g = PermutePackage(Load(buf + off));
        for (auto& b : g) {
            // The cast keeps the sum modulo 256, so it can be undone: F0 + 5A gives 4A, and 4A -
            // 5A gives F0 again.
            b = static_cast<std::uint8_t>(b + kPackageScrambleConstant);
        }
        Store(buf + off, g);
    }
}

void ScramblePackageBytes(std::uint8_t* buf, std::size_t len) {
    for (std::size_t off = 0; off + 4 <= len; off += 4) {
        Group g = Load(buf + off);
        for (auto& b : g) {
            b = static_cast<std::uint8_t>(b - kPackageScrambleConstant);
        }
        Store(buf + off, UnpermutePackage(g));
    }
}

// The kind must be the one used for scrambling, as it selects the constant. With kind 1, 00 FF FF
// 00 transposes to four bytes 3C and ends as four zeros.
void DescrambleDbBytes(std::uint8_t* buf, std::size_t len, std::uint8_t dbKind) {
    const std::uint8_t c = DbScrambleConstant(dbKind);
    for (std::size_t off = 0; off + 4 <= len; off += 4) {
        Group g = TransposeFields(Load(buf + off));
        for (auto& b : g) {
            b = static_cast<std::uint8_t>(b - c);
        }
        Store(buf + off, g);
    }
}

void ScrambleDbBytes(std::uint8_t* buf, std::size_t len, std::uint8_t dbKind) {
    const std::uint8_t c = DbScrambleConstant(dbKind);
    for (std::size_t off = 0; off + 4 <= len; off += 4) {
        Group g = Load(buf + off);
        for (auto& b : g) {
            b = static_cast<std::uint8_t>(b + c);
        }
        Store(buf + off, TransposeFields(g));
    }
}
