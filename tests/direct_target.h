// Memory the caller owns as a direct sink's target, for the tests and the
// fuzz targets: pieces the window put in place are checked to be where they
// go, others copied up to the capacity, and what lies past it kept apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/window.h"

namespace qeb {

// Bytes behind the capacity that must stay as they were.
inline constexpr size_t DIRECT_GUARD = 64;
inline constexpr uint8_t DIRECT_GUARD_BYTE = 0xA5;

struct DirectTarget {
    uint8_t* mem;  // capacity + DIRECT_GUARD bytes
    size_t capacity;
    uint64_t at = 0;
    std::vector<uint8_t> beyond;
    bool misplaced = false;  // a piece in the memory but not where it goes
};

inline void direct_write(void* opaque, const uint8_t* data, size_t n)
{
    auto* t = static_cast<DirectTarget*>(opaque);
    const auto p = reinterpret_cast<uintptr_t>(data);
    const auto m = reinterpret_cast<uintptr_t>(t->mem);
    if (p >= m && p < m + t->capacity + DIRECT_GUARD) {
        t->misplaced |= data != t->mem + t->at || t->at + n > t->capacity;
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (t->at + i < t->capacity)
                t->mem[t->at + i] = data[i];
            else
                t->beyond.push_back(data[i]);
        }
    }
    t->at += n;
}

// A sink straight into t's memory; the guard behind it filled.
inline OutputSink direct_sink(DirectTarget* t)
{
    for (size_t i = 0; i < DIRECT_GUARD; ++i)
        t->mem[t->capacity + i] = DIRECT_GUARD_BYTE;
    OutputSink sink;
    sink.opaque = t;
    sink.write = direct_write;
    sink.direct = t->mem;
    sink.direct_capacity = t->capacity;
    return sink;
}

// Everything produced, in order: the memory's part and what lay past it.
inline std::vector<uint8_t> direct_output(const DirectTarget& t)
{
    std::vector<uint8_t> out(t.mem, t.mem + (t.at < t.capacity ? t.at : t.capacity));
    out.insert(out.end(), t.beyond.begin(), t.beyond.end());
    return out;
}

inline bool direct_guard_intact(const DirectTarget& t)
{
    for (size_t i = 0; i < DIRECT_GUARD; ++i)
        if (t.mem[t.capacity + i] != DIRECT_GUARD_BYTE)
            return false;
    return true;
}

}  // namespace qeb
