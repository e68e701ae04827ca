// The texts of the unpack results: one table for both front ends (the C API
// has its own). The classic tool's messages are its own, byte for byte.
#pragma once

#include "archive/format.h"

namespace qeb {

struct ResultTexts {
    const char* name;     // stable, for JSON: "packed_crc"
    const char* text;     // for qeb's one-line messages
    const char* classic;  // the classic tool's message, newlines included
};

const ResultTexts& texts_of(UnpackResult result);

inline const char* result_name(UnpackResult result)
{
    return texts_of(result).name;
}

inline const char* result_text(UnpackResult result)
{
    return texts_of(result).text;
}

}  // namespace qeb
