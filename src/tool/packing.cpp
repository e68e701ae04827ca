#include "tool/packing.h"

namespace qeb {

bool parse_level(const std::string& text, PackLevel* level)
{
    for (PackLevel l : {PACK_FAST, PACK_BEST, PACK_MAX})
        if (text == level_name(l)) {
            *level = l;
            return true;
        }
    return false;
}

const char* level_name(PackLevel level)
{
    switch (level) {
        case PACK_FAST:
            return "fast";
        case PACK_BEST:
            return "best";
        case PACK_MAX:
            return "max";
    }
    return "best";
}

std::string grouped(uint64_t value)
{
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace qeb
