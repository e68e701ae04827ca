// --json output: one object per line on standard output.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "archive/header.h"

namespace qeb {

using Json = nlohmann::ordered_json;

// Writes the object as one line (whole lines also from several threads).
void print_json(const Json& object);

// The header's fields: method, packed, unpacked, unpacked_crc, packed_crc,
// and archive_size (the 18-byte header and the packed data).
void add_header_fields(const ArchiveHeader& header, Json* object);

// offset as a number, and offset_hex as -i takes it ("0x1f").
void add_offset_fields(uint64_t offset, Json* object);

}  // namespace qeb
