// The 18-byte archive header and the checks made before decoding.
#pragma once

#include "archive/context.h"

namespace qeb {

// Reads the header at input_image + input_cursor (the caller guarantees
// input_len >= 18, input_cursor 0). On RESULT_OK, input_cursor is 18.
int read_archive_header(UnpackContext* ctx);

// RESULT_OK when the body_len bytes at input_cursor have the header's CRC.
int verify_body_crc(UnpackContext* ctx);

}  // namespace qeb
