#pragma once
// Light obfuscation: keeps stored passwords and saved tables from being
// readable at a glance. Neither routine is encryption.
//
// Hex texts: pairs of hexadecimal digits, each byte combined (xor) with the
// next character of a key that repeats. The program only unscrambles; the
// scrambled texts are made outside it with the same standard key.
//
// Streams: every byte is combined with the high byte of a 16-bit running key,
// and the key then advances with the SCRAMBLED byte (k = (k + o) * M + A mod
// 2^16), so scrambling and unscrambling walk through the same key sequence and
// the output depends only on the start key and the data.
//
// The standard key and the three stream constants live in rvScramble.cpp and
// must never change once data is written with them.

#include <cstdint>
#include <string>

class TStream;

std::string UnscrambleHexText(const std::string& key, const std::string& hexText);
std::string UnscrambleHexTextStd(const std::string& hexText);

// The whole source (from its start) goes to the destination, which is emptied
// first. False when a stream is missing or a read or write fails; the
// destination then holds what was written so far.
bool ScrambleStream(TStream* source, TStream* destination, uint16_t startKey);
bool UnscrambleStream(TStream* source, TStream* destination, uint16_t startKey);
bool ScrambleStreamStd(TStream* source, TStream* destination);
bool UnscrambleStreamStd(TStream* source, TStream* destination);
