#include "pack/parse.h"

namespace qeb {

void collect_matches(MatchTree* mt, size_t begin, size_t end, size_t limit, MatchTable* table)
{
    size_t n = end - begin;
    table->all.clear();
    table->offset.resize(n + 1);
    std::vector<Match> found(mt->depth + 2);
    size_t skip_until = begin;
    for (size_t pos = begin; pos < end; ++pos) {
        table->offset[pos - begin] = static_cast<uint32_t>(table->all.size());
        if (pos < skip_until)
            continue;
        size_t count = mt_find_all(mt, pos, limit, found.data());
        table->all.insert(table->all.end(), found.begin(), found.begin() + count);
        if (count != 0 && found[count - 1].len >= mt->nice_len)
            skip_until = pos + found[count - 1].len;
    }
    table->offset[n] = static_cast<uint32_t>(table->all.size());
}

}  // namespace qeb
