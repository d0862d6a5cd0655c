#pragma once
#include <cstddef>
#include <cstdint>

// The two byte transforms of the package format. Both work in place on consecutive
// groups of four bytes from the start of the buffer; bytes of a last, incomplete
// group (a length that is not a multiple of 4) are left as they are.
//
// Package descrambler (sound data and sound info): output byte j, bit k is input
// byte (k mod 4), bit (2j + k div 4); then 0x5A is added to every output byte.
//
// DB descrambler (GPS DB data and the DB control field): output byte j gathers the
// 2-bit fields j of input bytes 0..3, field of input byte i at bits 2i..2i+1 (a
// transpose of the group's 4x4 two-bit fields, its own inverse); then a constant
// that depends on the DB kind is subtracted from every output byte.
//
// The Scramble functions are the exact inverses, used by the producer of package
// files.

inline constexpr std::uint8_t kPackageScrambleConstant = 0x5A;

// The DB descrambler's constant: 0x3C for DB kind 1, 0x69 for kind 2, 0xA5 for every
// other kind (0 and 255 included).
std::uint8_t DbScrambleConstant(std::uint8_t dbKind);

void DescramblePackageBytes(std::uint8_t* buf, std::size_t len);
void ScramblePackageBytes(std::uint8_t* buf, std::size_t len);

void DescrambleDbBytes(std::uint8_t* buf, std::size_t len, std::uint8_t dbKind);
void ScrambleDbBytes(std::uint8_t* buf, std::size_t len, std::uint8_t dbKind);
