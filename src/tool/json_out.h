// --json output: one object per line on standard output.
#pragma once

#include <nlohmann/json.hpp>

#include "archive/header.h"

namespace qeb {

using Json = nlohmann::ordered_json;

// Writes the object as one line (whole lines also from several threads).
void print_json(const Json& object);

// The header's fields: method, packed, unpacked, unpacked_crc, packed_crc.
void add_header_fields(const ArchiveHeader& header, Json* object);

}  // namespace qeb
