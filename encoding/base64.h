// The Base64 codec through which every byte string crosses the scripting interface.
// Both functions work in caller buffers, allocate nothing and keep no state.
#pragma once

#include <cstdint>

// Writes the standard Base64 text (RFC 4648 section 4, "=" padding, no line breaks) of n input
// bytes, followed by a NUL, into output. n of 0 or less means input is NUL-terminated.
// Returns the number of characters written (terminator excluded); -1 when output or input is
// null; -2 when capacity is below 4 * ceil(n / 3) + 1, in which case nothing is written.
std::int32_t Base64Encode(char* output, std::int32_t capacity, const void* input, std::int32_t n);

// Decodes n characters of Base64 text into output. Lenient in fixed ways: blanks (TAB, SPACE) are
// skipped at the start; blanks, LF, CR and "-" are trimmed at the end (down to three
// characters); "=" decodes as six zero bits anywhere. Writes 3 bytes per group of four characters
// (so output must hold 3 * n / 4 bytes) and writes no terminator.
// Every byte is classed by its low seven bits (0xC1 decodes as "A", 0xBD counts as "=").
// Returns 3 * n / 4 minus the "=" among the last four characters (0 or even negative for texts of
// padding); -1 when output or text is null, n is negative, or the trimmed length is not a
// multiple of four; -2 at the first invalid character (earlier groups stay written); -3 when
// capacity is below 3 * n / 4 (nothing written).
std::int32_t Base64Decode(unsigned char* output, std::int32_t capacity, const char* text,
                          std::int32_t n);
