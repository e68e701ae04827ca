#include "front/results.h"

namespace qeb {

namespace {

struct Row {
    UnpackResult result;
    ResultTexts texts;
};

constexpr Row ROWS[] = {
    {RESULT_OK, {"ok", "OK", ""}},
    {RESULT_PACKED_CRC,
     {"packed_crc", "corrupted input data (the packed CRC does not match)",
      "\nCorrupted input data.\n"}},
    {RESULT_UNPACKED_CRC, {"unpacked_crc", "CRC check failed", "\nCRC check failed.\n"}},
    {RESULT_BAD_MAGIC,
     {"bad_magic", "wrong QEB header (no archive there)", "\nWrong QEB header.\n"}},
    {RESULT_BAD_SIZE,
     {"bad_size", "truncated: the packed data reach past the end of the file",
      "\nWrong QEB header.\n"}},
    {RESULT_KEY_REQUIRED,
     {"key_required", "decryption key required (find it with qeb findkey)",
      "\nDecryption key required.\n"}},
    {RESULT_NO_MEMORY, {"no_memory", "out of memory", "\nNot enough memory.\n"}},
    {RESULT_READ_ERROR, {"read_error", "read error", "\nCannot read input file: %s\n"}},
};

}  // namespace

const ResultTexts& texts_of(UnpackResult result)
{
    for (const Row& row : ROWS)
        if (row.result == result)
            return row.texts;
    return ROWS[sizeof ROWS / sizeof ROWS[0] - 1].texts;  // as a read error, as ever
}

}  // namespace qeb
