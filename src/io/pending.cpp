#include "io/pending.h"

#include <atomic>
#include <cstring>

#include "io/fs.h"

namespace qeb {

enum : int { RECORD_FREE, RECORD_FILLING, RECORD_LIVE };

struct PendingTemp {
    std::atomic<int> state{RECORD_FILLING};
    int dir = -1;
    char name[64] = {};
    PendingTemp* next = nullptr;  // set before the record is published, never changed
};

namespace {

std::atomic<PendingTemp*> records{nullptr};
std::atomic<int> creating{0};
std::atomic<bool> ending{false};

PendingTemp* claim_record()
{
    for (PendingTemp* r = records.load(); r != nullptr; r = r->next) {
        int expected = RECORD_FREE;
        if (r->state.compare_exchange_strong(expected, RECORD_FILLING))
            return r;
    }
    PendingTemp* r = new PendingTemp;
    PendingTemp* head = records.load();
    do
        r->next = head;
    while (!records.compare_exchange_weak(head, r));
    return r;
}

}  // namespace

int create_pending(int dir, const char* name, uint32_t mode, bool* taken, PendingTemp** record)
{
    *taken = false;
    *record = nullptr;
    size_t len = std::strlen(name);
    // Counted before `ending` is looked at: the handler either sees this
    // creation under way and waits for it, or this one sees the handler.
    creating.fetch_add(1);
    if (ending.load() || len >= sizeof PendingTemp::name) {
        creating.fetch_sub(1);
        return -1;
    }
    PendingTemp* r = claim_record();
    r->dir = dir;
    std::memcpy(r->name, name, len + 1);
    r->state.store(RECORD_LIVE);
    int fd = fs_create_new(dir, name, mode, taken);
    if (fd < 0)
        r->state.store(RECORD_FREE);
    else
        *record = r;
    creating.fetch_sub(1);
    return fd;
}

void drop_pending(PendingTemp* record)
{
    if (record != nullptr)
        record->state.store(RECORD_FREE);
}

void remove_pending_files()
{
    ending.store(true);
    // A creation on another thread takes microseconds; a bound keeps a
    // stuck file system from holding the process.
    for (int i = 0; i < 500 && creating.load() != 0; ++i)
        fs_pause_briefly();
    for (PendingTemp* r = records.load(); r != nullptr; r = r->next)
        if (r->state.load() == RECORD_LIVE)
            fs_remove(r->dir, r->name);
}

}  // namespace qeb
