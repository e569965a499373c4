#pragma once

// The statistics of the key search: how much likelier a head's bytes are
// under a model of real files (binary data; text in ASCII, in 8-bit sets,
// in UTF-8, in the double-byte sets of Chinese, Japanese and Korean, in
// UTF-16; text encoded as base64 or uuencode) than as random bytes, for each
// of the 256 masks.

#include <QByteArray>
#include <array>
#include <cstdint>

namespace findkey {

// Masks: 0 is the head as it is ("none"), 0xFF is key 0.
constexpr int MaskCount = 256;

// What the statistics say about one candidate.
struct Statistics {
    double bits = 0;    // the likelihood ratio against random bytes, best model
    bool text = false;  // a text model is the best one
    bool utf16 = false; // and it is UTF-16
};

// The statistics of all 256 candidates of a head.
std::array<Statistics, MaskCount> StatisticsOf(const QByteArray& head);

// How many continuation bytes the bytes have as valid UTF-8 once XORed with
// `mask`, or -1 when they are not valid UTF-8. A sequence cut by the end of
// the bytes is not an error.
int Utf8Continuations(const char* data, qsizetype size, int mask);

// The text model's likelihood ratio of the bytes as they are, per byte.
double TextBitsPerByte(const QByteArray& bytes);

} // namespace findkey
