// GlyphCache - see GlyphCache.h.
#include "gfx/GlyphCache.h"

#include <unordered_map>
#include <utility>

namespace {
constexpr size_t kDefaultCapacity = 256;
} // namespace

struct GlyphCache {
    size_t capacity;
    std::unordered_map<uint64_t, GlyphImage> glyphs;
    GlyphCacheStats stats;
};

// Size fills the upper 32 bits, the character bits 16..23, fracX bits 8..13 and fracY bits 0..5.
// The fractions are masked to 6 bits so they cannot spill into the neighbouring fields. For
// example, size 20, 'A' (65), fracX 32 and fracY 0 give 20<<32 | 65<<16 | 32<<8.
uint64_t GlyphCache_key(int size, unsigned char ch, unsigned fracX, unsigned fracY) {
    return static_cast<uint64_t>(static_cast<uint32_t>(size)) << 32 | static_cast<uint64_t>(ch) << 16 |
           static_cast<uint64_t>(fracX & 63u) << 8 | (fracY & 63u);
}

GlyphCache* GlyphCache_create(size_t capacity) {
    // Reserving for the whole capacity means the map does not rehash while it fills up to
    // capacity.
    GlyphCache* c = new GlyphCache{capacity != 0 ? capacity : kDefaultCapacity, {}, {}};
    c->glyphs.reserve(c->capacity);
    return c;
}

void GlyphCache_delete(GlyphCache* c) { delete c; }

GlyphImage* GlyphCache_find(GlyphCache* c, uint64_t key) {
    auto it = c->glyphs.find(key);
    if (it == c->glyphs.end())
        return nullptr;
    // Only finds that succeed are counted; misses show up as renders.
    ++c->stats.hits;
    return &it->second;
}

GlyphImage* GlyphCache_add(GlyphCache* c, uint64_t key, GlyphImage&& image) {
    // The whole map is dropped rather than a single entry, so every pointer returned earlier by
    // find or add is invalid after this point. Adding a key that is already present also empties a
    // full cache.
    if (c->glyphs.size() >= c->capacity) {
        c->glyphs.clear();
        ++c->stats.emptied;
    }
    ++c->stats.renders;
    // operator[] replaces any glyph already kept under key. Node addresses in an unordered_map
    // stay valid across rehashing, so the returned pointer lasts until the next clear.
    return &(c->glyphs[key] = std::move(image));
}

GlyphCacheStats GlyphCache_stats(const GlyphCache* c) {
    // The glyph count is read from the map when queried; it is not tracked in stats.
    GlyphCacheStats s = c->stats;
    s.glyphs = c->glyphs.size();
    return s;
}
