/*
 * Turns bytes into base64 text in one call, and text back into bytes piece by piece. Both
 * directions work on groups of 3 bytes and 4 characters: an AVX2 loop takes blocks of 8 groups
 * where the processor allows it, a table-driven loop takes the groups left over, and a padded last
 * group is handled apart. Between Feed calls a Decoder keeps its count of characters and up to
 * three of an unfinished group. A failure sticks, and only Finish tells whether the text was
 * complete.
 */
#include "Base64.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KOL_BASE64_AVX2 1
#include <immintrin.h>
#define KOL_TARGET_AVX2 __attribute__((target("avx2")))
#elif defined(_M_X64) && defined(_MSC_VER)
#define KOL_BASE64_AVX2 1
#include <immintrin.h>
#include <intrin.h>
#define KOL_TARGET_AVX2
#endif

namespace Tavmir::SAX::Base64 {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Has both top bits set, which no value from 0 to 63 has; DecodeGroups relies on this to test four
// characters at once.
constexpr std::uint8_t Invalid = 0xFF;

struct Tables {
    // Two characters per 12 bits of input.
    std::array<char, 4096 * 2> pairs{};
    std::array<std::uint8_t, 256> values{};

    Tables() {
        for (int i = 0; i < 4096; ++i) {
            pairs[static_cast<std::size_t>(2 * i)] = Alphabet[i >> 6];
            pairs[static_cast<std::size_t>(2 * i + 1)] = Alphabet[i & 63];
        }
        values.fill(Invalid);
        for (int i = 0; i < 64; ++i) {
            values[static_cast<unsigned char>(Alphabet[i])] = static_cast<std::uint8_t>(i);
        }
    }
};

const Tables& Table() {
    static const Tables tables;
    return tables;
}

// --- portable path ---------------------------------------------------------------------------------

void EncodeGroups(const unsigned char* in, std::size_t groups, char* out) {
    const char* pairs = Table().pairs.data();
    for (std::size_t i = 0; i < groups; ++i, in += 3, out += 4) {
        // "Man" gives n = 0x4D616E: the upper 12 bits, 0x4D6, look up "TW" and the lower 12,
        // 0x16E, look up "Fu".
        const std::uint32_t n = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, pairs + 2 * (n >> 12), 2);
        std::memcpy(out + 2, pairs + 2 * (n & 0xFFF), 2);
    }
}

// Decodes whole groups without padding while they are valid; returns how many.
std::size_t DecodeGroups(const unsigned char* in, std::size_t groups, unsigned char* out) {
    const std::uint8_t* values = Table().values.data();
    std::size_t i = 0;
    for (; i < groups; ++i, in += 4, out += 3) {
        const std::uint32_t a = values[in[0]], b = values[in[1]], c = values[in[2]], d = values[in[3]];
        // A bit in 0xC0 means that one of the four was Invalid, as '=' is too. The group is left
        // for the caller to judge.
        if (((a | b | c | d) & 0xC0) != 0) {
            break;
        }
        const std::uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
        out[0] = static_cast<unsigned char>(n >> 16);
        out[1] = static_cast<unsigned char>(n >> 8);
        out[2] = static_cast<unsigned char>(n);
    }
    return i;
}

// --- AVX2 path (the method of Muła and Lemire) --------------------------------------------------

#ifdef KOL_BASE64_AVX2

// 24 input bytes at in[0..23] (in[-4..27] readable) to 32 characters.
KOL_TARGET_AVX2 void EncodeAvx2(const unsigned char*& in, std::size_t& groups, char*& out) {
    // Byte shuffles stay inside a 128-bit lane. Loading from in - 4 puts in[0..11] at the top of
    // the lower lane and in[12..23] at the bottom of the upper one, hence the two different index
    // rows.
    const __m256i shuffle = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 14, 15, 13, 14,
                                            11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
    const __m256i lut = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65,
                                         71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    // Groups of 8 (24 bytes) while 4 more bytes past them can be read.
    while (groups >= 10) {
        // Ten groups are 30 bytes, enough for this load, which ends at in[27]; nine would give
        // only 27.
        const __m256i v =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - 4)), shuffle);
        const __m256i t0 = _mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00));
        // AVX2 cannot shift each 16-bit word by its own count, so multiplications do it: the high
        // half shifts right for the first and third index, the low half below shifts left for the
        // second and fourth.
        const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
        const __m256i t2 = _mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0));
        const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
        const __m256i indices = _mm256_or_si256(t1, t3);
        // Reduces each index to its entry in lut: 0..25 to 0, 26..51 to 1, 52..61 to 2..11, 62 to
        // 12 and 63 to 13. Index 46 gets entry 1, and 46 + 71 = 117 is 'u'.
        __m256i offsets = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
        offsets = _mm256_sub_epi8(offsets, _mm256_cmpgt_epi8(indices, _mm256_set1_epi8(25)));
        const __m256i chars = _mm256_add_epi8(indices, _mm256_shuffle_epi8(lut, offsets));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
        in += 24;
        out += 32;
        groups -= 8;
    }
}

// 32 characters to 24 bytes while all are in the alphabet (32 bytes are stored).
KOL_TARGET_AVX2 std::size_t DecodeAvx2(const unsigned char* in, std::size_t groups, unsigned char* out) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                           0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                             19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2f);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                          5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t done = 0;
    while (groups - done >= 8) {
        __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(str, mask2F);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        // A bit that both lookups share marks a byte outside the alphabet. '=' (0x3D) gives 0x02
        // and 0x1B, which share 0x02, so padding stops the loop as well.
        if (!_mm256_testz_si256(lo, hi)) {
            break;
        }
        const __m256i eq2F = _mm256_cmpeq_epi8(str, mask2F);
        // The high nibble picks the distance from character to value, such as -65 for 'T' (84 to
        // 19). '/' shares its nibble with '+', so eq2F, which is -1 there, moves it to an entry of
        // its own: 47 + 16 = 63.
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        str = _mm256_add_epi8(str, roll);
        // Joins the values in two steps. For "TWFu", 19 * 64 + 22 = 0x4D6 and 5 * 64 + 46 = 0x16E;
        // then 0x4D6 * 4096 + 0x16E = 0x4D616E.
        const __m256i merged = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
        __m256i bytes = _mm256_madd_epi16(merged, _mm256_set1_epi32(0x00011000));
        bytes = _mm256_shuffle_epi8(bytes, pack);
        // Each lane now holds 12 bytes and 4 zeros. This moves the 24 bytes together, and the 8
        // zeros stored after them are overwritten by whatever is decoded next.
        bytes = _mm256_permutevar8x32_epi32(bytes, lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        in += 32;
        out += 24;
        done += 8;
    }
    return done;
}

bool CpuHasAvx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7) {
        return false;
    }
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0;
    // The system must also save the wide registers on a thread switch. osxsave is tested first
    // because _xgetbv faults without it.
    if (!osxsave || (_xgetbv(0) & 6) != 6) {
        return false;
    }
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#endif
}

#endif

std::atomic<bool> forcePortable{false};

bool UseAvx2() {
#ifdef KOL_BASE64_AVX2
    static const bool available = CpuHasAvx2();
    // Relaxed order is enough, as the flag guards no other data.
    return available && !forcePortable.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

} // namespace

bool Vectorised() {
    return UseAvx2();
}

void UsePortablePath(bool portable) {
    // May change while a Decoder is halfway through a text: both paths consume whole groups and
    // keep no state of their own.
    forcePortable.store(portable, std::memory_order_relaxed);
}

void Encode(const void* data, std::size_t bytes, char* out) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t groups = bytes / 3;
#ifdef KOL_BASE64_AVX2
    // Two groups go through the portable loop first, since one would give only 3 of the 4 bytes
    // read before the input. Of 12 groups that leaves the 10 needed for one vector pass.
    if (UseAvx2() && groups >= 12) {
        // The vector loop reads 4 bytes before its input: start it one group in.
        EncodeGroups(in, 2, out);
        in += 6;
        out += 8;
        groups -= 2;
        EncodeAvx2(in, groups, out);
    }
#endif
    EncodeGroups(in, groups, out);
    in += 3 * groups;
    out += 4 * groups;
    const std::size_t rest = bytes % 3;
    if (rest > 0) {
        // "M" gives 0x4D0000 and "TQ==", "Ma" gives 0x4D6100 and "TWE=".
        const std::uint32_t n = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
        out[0] = Alphabet[n >> 18];
        out[1] = Alphabet[(n >> 12) & 63];
        out[2] = rest == 2 ? Alphabet[(n >> 6) & 63] : '=';
        out[3] = '=';
    }
}

Decoder::Decoder(std::uint64_t bytes)
    : bytes(bytes)
    , expectedText(EncodedSize(bytes)) {}

// One group of four characters, the last one possibly padded.
bool Decoder::Group(const unsigned char* group, unsigned char* out, std::size_t& produced) {
    const std::uint8_t* values = Table().values.data();
    // Feed adds the group to seen before calling, so equality marks the final group. For 4 bytes
    // keep is 3, then 1; keep + 1 characters carry data and the others must be '='.
    const bool last = seen == expectedText;
    const std::size_t keep = last && bytes % 3 != 0 ? bytes % 3 : 3;
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const bool padding = k > keep;
        if (padding) {
            if (group[k] != '=') {
                return false;
            }
            n <<= 6;
            continue;
        }
        const std::uint8_t value = values[group[k]];
        if (value == Invalid) {
            return false;
        }
        n = (n << 6) | value;
    }
    // Bits that the padding drops must be zero, so that one array has one text.
    if ((keep == 1 && (n & 0xFFFF) != 0) || (keep == 2 && (n & 0xFF) != 0)) {
        // "TQ==" gives 0x4D0000 and passes; "TR==" gives 0x4D1000 and is refused, though its first
        // byte is the same.
        return false;
    }
    const unsigned char decoded[3] = {static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n)};
    std::memcpy(out + produced, decoded, keep);
    produced += keep;
    return true;
}

bool Decoder::Feed(const char* text, std::size_t size, unsigned char* out, std::size_t& produced) {
    produced = 0;
    // Each piece is checked here before it is counted, so seen + carried stays within expectedText
    // and the subtraction cannot wrap.
    if (failed || size > expectedText - seen - carried) {
        failed = true;
        return false;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    while (carried > 0 && carried < 4 && size > 0) {
        carry[carried++] = *in++;
        --size;
    }
    if (carried > 0 && carried < 4) {
        return true; // the piece went into the carried group
    }
    if (carried == 4) {
        seen += 4;
        carried = 0;
        if (!Group(carry, out, produced)) {
            failed = true;
            return false;
        }
    }
    std::size_t groups = size / 4;
    // A padded last group is left to Group: the fast loops would take it for three bytes.
    const std::uint64_t tail = bytes % 3 != 0 ? 4 : 0;
    while (groups > 0) {
        // While groups remain, at least four characters are still due, so this cannot wrap either.
        // For 4 bytes, 8 characters at once give fast = 1, and the second group goes to Group.
        const std::size_t fast =
            static_cast<std::size_t>(std::min<std::uint64_t>(groups, (expectedText - tail - seen) / 4));
        std::size_t decoded = 0;
#ifdef KOL_BASE64_AVX2
        if (UseAvx2()) {
            // The vector loop stores 32 bytes per 24 decoded: keep it 8 groups short of the end.
            decoded = fast > 8 ? DecodeAvx2(in, fast - 8, out + produced) : 0;
        }
#endif
        // Goes on where the vector loop stopped and, after a bad character, narrows its block down
        // to the group.
        decoded += DecodeGroups(in + 4 * decoded, fast - decoded, out + produced + 3 * decoded);
        in += 4 * decoded;
        produced += 3 * decoded;
        seen += 4 * decoded;
        groups -= decoded;
        size -= 4 * decoded;
        if (groups > 0) {
            // A group the fast loops refused: the padded last one, or an error.
            seen += 4;
            if (!Group(in, out, produced)) {
                failed = true;
                return false;
            }
            in += 4;
            size -= 4;
            --groups;
        }
    }
    // At most three characters are left, and carried is 0 by now, so the buffer is free.
    std::memcpy(carry, in, size);
    carried = size;
    return true;
}

bool Decoder::Finish() const {
    // Catches a text that ended early, which Feed cannot tell from one still arriving. For zero
    // bytes it is true without any Feed.
    return !failed && seen == expectedText && carried == 0;
}

} // namespace Tavmir::SAX::Base64
