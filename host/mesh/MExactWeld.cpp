#include "MExactWeld.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

namespace {

// What is known of the corners ahead of the one being welded (a power of two above the look-ahead).
constexpr std::size_t kRing = 128;
// Corners before a corner compared with it before it is hashed.
constexpr std::size_t kBack = 3;

inline void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

inline void LoadKey(const float* corner, std::uint32_t key[3]) {
    std::memcpy(key, corner, 3 * sizeof(std::uint32_t));
}

// Multiply-xor mixing of the twelve bytes; the slot is taken from the top bits, the best mixed.
inline std::uint64_t Hash(const std::uint32_t key[3]) {
    std::uint64_t h = (key[0] * 0x9E3779B97F4A7C15ull) ^ (key[1] * 0xC2B2AE3D27D4EB4Full) ^
                      (key[2] * 0x165667B19E3779F9ull);
    h ^= h >> 31;
    return h * 0xD6E8FEB86659FD93ull;
}

inline bool SameKey(const float* vertex, const std::uint32_t key[3]) {
    std::uint32_t bits[3];
    std::memcpy(bits, vertex, sizeof bits);
    return ((bits[0] ^ key[0]) | (bits[1] ^ key[1]) | (bits[2] ^ key[2])) == 0;
}

// Vertices a table of that many slots takes before it grows (about 70% full).
std::size_t Limit(std::size_t slots) {
    return slots - slots / 4 - slots / 32;
}

// A table entry holds a vertex number + 1 in its low bits (the numbers stay below the slot count)
// and the same bits of the key's hash above them, so that a probe passes over most slots of other
// keys without reading their vertices (a cache miss each).
std::uint32_t NumberMask(unsigned bits) {
    return bits >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << bits) - 1;
}

std::uint32_t Entry(std::uint32_t number, std::uint64_t hash, std::uint32_t numberMask) {
    return (number + 1) | (static_cast<std::uint32_t>(hash) & ~numberMask);
}

} // namespace

MExactWeld::MExactWeld(std::size_t corners)
    : maxCorners(corners) {
    if (corners > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("MExactWeld: more corners than 32-bit vertex numbers can weld");
    }
    if (corners == 0) {
        return;
    }
    // A closed surface has about one vertex for six corners: a third of the corners leaves the
    // table at most half full for it, and small enough to stay in cache longer.
    unsigned bits = 6;
    while ((std::size_t{1} << bits) < corners / 3) {
        ++bits;
    }
    const std::size_t slots = std::size_t{1} << bits;
    table.reset(new std::uint32_t[slots]());
    mask = slots - 1;
    shift = 64 - bits;
    numberMask = NumberMask(bits);
    vertexCapacity = std::min(Limit(slots), maxCorners);
    vertices.reset(new float[3 * vertexCapacity]);
    recentMask = std::min(kRecent, slots) - 1;
    recent.reset(new Recent[recentMask + 1]());
}

MExactWeld::~MExactWeld() = default;

void MExactWeld::Grow() {
    const std::size_t slots = 2 * (mask + 1);
    std::unique_ptr<std::uint32_t[]> grownTable(new std::uint32_t[slots]());
    const std::size_t capacity = std::min(Limit(slots), maxCorners);
    std::unique_ptr<float[]> grownVertices(new float[3 * capacity]);
    std::memcpy(grownVertices.get(), vertices.get(), 3 * sizeof(float) * vertexCount);
    const unsigned grownShift = shift - 1;
    const std::uint32_t grownMask = NumberMask(64 - grownShift);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        std::uint32_t key[3];
        LoadKey(&grownVertices[3 * v], key);
        const std::uint64_t hash = Hash(key);
        std::size_t slot = static_cast<std::size_t>(hash >> grownShift);
        while (grownTable[slot] != 0) {
            slot = (slot + 1) & (slots - 1);
        }
        grownTable[slot] = Entry(static_cast<std::uint32_t>(v), hash, grownMask);
    }
    table = std::move(grownTable);
    vertices = std::move(grownVertices);
    vertexCapacity = capacity;
    mask = slots - 1;
    shift = grownShift;
    numberMask = grownMask;
}

void MExactWeld::Add(const float* corners, std::size_t count, std::uint32_t* indices) {
    if (count > maxCorners - added) {
        throw std::length_error("MExactWeld: more corners than the weld was made for");
    }
    added += count;
    // A software pipeline over the corners: the table slot of a corner is prefetched kSlotAhead
    // corners early, and the vertex that slot names kVertexAhead corners early. In a mesh's own
    // order a vertex comes back soon after it first appears: a corner equal to one of the kBack
    // corners before it takes that one's number unhashed, and the others are looked up among the
    // recent vertices first (a small direct-mapped cache that stays in cache itself). Only the rest
    // go to the table, and only the table slots of corners that the recent vertices lacked when
    // they were looked ahead at are fetched: fetching every corner's slot would crowd the memory
    // pipeline with lines that most corners never read.
    constexpr std::size_t kSlotAhead = 64, kVertexAhead = 32;
    std::uint64_t hashes[kRing];
    bool recentAhead[kRing];  // the recent vertices had the hash when the corner was looked ahead at
    std::uint8_t back[kRing]; // 0, or how many corners before it an equal corner is
    auto hashAt = [&](std::size_t i) {
        std::uint32_t key[3];
        LoadKey(corners + 3 * i, key);
        return Hash(key);
    };
    auto recentAt = [&](std::uint64_t hash) -> Recent& {
        return recent[static_cast<std::size_t>(hash) & recentMask];
    };
    // The vertex number of a key the recent vertices did not have: found in the table, or added.
    auto insert = [this](const std::uint32_t key[3], std::uint64_t hash) -> std::uint32_t {
        for (;;) {
            const std::uint32_t tag = static_cast<std::uint32_t>(hash) & ~numberMask;
            std::size_t slot = static_cast<std::size_t>(hash >> shift);
            for (;;) {
                const std::uint32_t entry = table[slot];
                if (entry == 0) {
                    break;
                }
                const std::uint32_t number = (entry & numberMask) - 1;
                if ((entry & ~numberMask) == tag && SameKey(&vertices[3 * std::size_t{number}], key)) {
                    return number;
                }
                slot = (slot + 1) & mask;
            }
            if (vertexCount < vertexCapacity) {
                const std::uint32_t number = static_cast<std::uint32_t>(vertexCount++);
                std::memcpy(&vertices[3 * std::size_t{number}], key, 3 * sizeof(float));
                table[slot] = Entry(number, hash, numberMask);
                return number;
            }
            // Full: grow and look again (the slot moves with the table's size).
            Grow();
        }
    };
    auto ahead = [&](std::size_t i) {
        const float* corner = corners + 3 * i;
        back[i % kRing] = 0;
        for (std::size_t d = 1; d <= std::min(kBack, i); ++d) {
            if (std::memcmp(corner, corner - 3 * d, 3 * sizeof(float)) == 0) {
                back[i % kRing] = static_cast<std::uint8_t>(d);
                recentAhead[i % kRing] = true;
                return;
            }
        }
        const std::uint64_t h = hashAt(i);
        hashes[i % kRing] = h;
        const Recent& r = recentAt(h);
        recentAhead[i % kRing] = r.entry != 0 && r.hash == static_cast<std::uint32_t>(h);
        if (!recentAhead[i % kRing]) {
            Prefetch(&table[static_cast<std::size_t>(h >> shift)]);
        }
    };
    for (std::size_t i = 0; i < std::min(count, kSlotAhead); ++i) {
        ahead(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kSlotAhead < count) {
            ahead(i + kSlotAhead);
        }
        if (i + kVertexAhead < count && !recentAhead[(i + kVertexAhead) % kRing]) {
            // The vertex of the first slot, where it may be this key's.
            const std::uint64_t h = hashes[(i + kVertexAhead) % kRing];
            const std::uint32_t entry = table[static_cast<std::size_t>(h >> shift)];
            if (entry != 0 && ((entry ^ static_cast<std::uint32_t>(h)) & ~numberMask) == 0) {
                Prefetch(&vertices[3 * std::size_t{(entry & numberMask) - 1}]);
            }
        }
        if (const std::size_t d = back[i % kRing]; d != 0) {
            indices[i] = indices[i - d];
            continue;
        }
        std::uint32_t key[3];
        LoadKey(corners + 3 * i, key);
        const std::uint64_t h = hashes[i % kRing];
        Recent& r = recentAt(h);
        if (r.entry != 0 && r.hash == static_cast<std::uint32_t>(h) &&
            SameKey(&vertices[3 * std::size_t{r.entry - 1}], key)) {
            indices[i] = r.entry - 1;
            continue;
        }
        const std::uint32_t number = insert(key, h);
        r = Recent{static_cast<std::uint32_t>(h), number + 1};
        indices[i] = number;
    }
}
