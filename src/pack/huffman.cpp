#include "pack/huffman.h"

#include <algorithm>

namespace qeb {

void build_code_lengths(const uint32_t freq[TABLE_SLOTS], uint8_t length[TABLE_SLOTS])
{
    // Plain Huffman over at most 16 leaves; nodes 0..15 are leaves.
    uint64_t weight[2 * TABLE_SLOTS];
    int parent[2 * TABLE_SLOTS];
    bool live[2 * TABLE_SLOTS] = {};
    unsigned used = 0;
    for (unsigned i = 0; i < TABLE_SLOTS; ++i) {
        length[i] = 0;
        weight[i] = freq[i];
        parent[i] = -1;
        if (freq[i] != 0) {
            live[i] = true;
            ++used;
        }
    }
    if (used == 0)
        return;
    if (used == 1) {
        for (unsigned i = 0; i < TABLE_SLOTS; ++i)
            if (freq[i] != 0)
                length[i] = 1;
        return;
    }
    unsigned nodes = TABLE_SLOTS;
    for (unsigned merges = 0; merges + 1 < used; ++merges) {
        int a = -1, b = -1;
        for (unsigned i = 0; i < nodes; ++i) {
            if (!live[i])
                continue;
            if (a < 0 || weight[i] < weight[a]) {
                b = a;
                a = static_cast<int>(i);
            } else if (b < 0 || weight[i] < weight[b]) {
                b = static_cast<int>(i);
            }
        }
        live[a] = live[b] = false;
        weight[nodes] = weight[a] + weight[b];
        parent[nodes] = -1;
        live[nodes] = true;
        parent[a] = parent[b] = static_cast<int>(nodes);
        ++nodes;
    }
    for (unsigned i = 0; i < TABLE_SLOTS; ++i) {
        if (freq[i] == 0)
            continue;
        unsigned depth = 0;
        for (int n = static_cast<int>(i); parent[n] >= 0; n = parent[n])
            ++depth;
        length[i] = static_cast<uint8_t>(depth);
    }
}

void assign_slot_codes(SlotCodes* codes)
{
    codes->count = 0;
    for (unsigned i = 0; i < TABLE_SLOTS; ++i) {
        codes->code[i] = 0;
        if (codes->length[i] != 0)
            codes->count = i + 1;
    }
    // Shorter codes first, equal lengths in slot order, each code one more
    // than the last shifted to its length; stored reversed.
    uint32_t acc = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        uint32_t step = uint32_t{1} << (32 - len);
        for (unsigned i = 0; i < TABLE_SLOTS; ++i) {
            if (codes->length[i] != len)
                continue;
            uint32_t q = acc >> (32 - len);
            uint32_t rev = 0;
            for (unsigned b = 0; b < len; ++b)
                rev |= ((q >> b) & 1) << (len - 1 - b);
            codes->code[i] = static_cast<uint16_t>(rev);
            acc += step;
        }
    }
}

}  // namespace qeb
