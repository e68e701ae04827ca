// Method 1: chunks of three code tables (runs, distances, lengths), a 16-bit
// command count, then commands "literal run, match", the last one run only.
// This is the careful loop: every failure decision is made here, and the fast
// loop (lzh/fast.h) takes over only stretches it is sure of.
#include "lzh/expand.h"

#include "archive/key.h"
#include "io/input.h"
#include "io/window.h"
#include "lzh/bits.h"
#include "lzh/fast.h"
#include "lzh/tables.h"

namespace qeb {

namespace {

struct Method1State {
    Method1Tables tables;
    FastTables fast;
};

// One command the careful way; `last` has its run only. False when the
// stream turned out broken.
bool careful_command(DecodeRun* run, const Method1Tables* t, bool last)
{
    uint32_t lits = decode_table_value(run, &t->run_table);
    if (run->early_end || lits > OUTPUT_LIMIT - run->produced_len || fetched_too_far(&run->in))
        return false;
    run->produced_len += lits;
    if (lits != 0) {
        // A run cut off by the end of the input stops where the slack does.
        uint32_t available = fetch_allowance(&run->in, lits);
        uint8_t key = static_cast<uint8_t>(run->lit_key);
        for (uint32_t i = 0; i < available; ++i)
            put_byte(&run->out, fetch_byte(&run->in) ^ key);
        if (available != lits)
            return false;
        run->lit_key = rotate_key(run->lit_key);
        resync_bits_lsb(run);
    }
    if (last)
        return true;
    uint32_t dist = decode_table_value(run, &t->distance_table) + 1;
    uint32_t length = decode_table_value(run, &t->length_table) + 2;
    if (run->early_end || length > OUTPUT_LIMIT - run->produced_len || fetched_too_far(&run->in))
        return false;
    run->produced_len += length;
    return copy_match(&run->out, dist, length);
}

bool expand_chunk(DecodeRun* run, Method1State* state)
{
    Method1Tables* t = &state->tables;
    load_code_table(run, &t->run_table);
    load_code_table(run, &t->distance_table);
    load_code_table(run, &t->length_table);
    uint32_t commands = take_bits_lsb(run, 16);
    const bool fast = FAST_LOOPS && !run->careful_only && commands >= FAST_MIN_COMMANDS;
    if (fast) {
        build_fast_table(&t->run_table, &state->fast.run);
        build_fast_table(&t->distance_table, &state->fast.distance);
        build_fast_table(&t->length_table, &state->fast.length);
        judge_fast_tables(&t->run_table, &t->length_table, &state->fast);
    }
    for (uint32_t command = 1; command <= commands; ++command) {
        // The last command, run only, is always the careful loop's.
        if (fast && command < commands) {
            command += fast_commands(run, t, &state->fast, commands - command);
        }
        if (!careful_command(run, t, command == commands))
            return false;
    }
    return true;
}

}  // namespace

void expand_method1(DecodeRun* run)
{
    Method1State state;
    expand_chunks<Method1State, expand_chunk>(run, &state);
}

}  // namespace qeb
