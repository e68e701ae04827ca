// Whole-file reads and crash-safe whole-file writes for the tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qeb {

enum class WriteStatus { WRITTEN, CANNOT_CREATE, CANNOT_WRITE };

// Writes data through a new file beside `name` (created with the permissions
// a plain create gives) and renames it over `name` only once every byte is
// written and the file closed: a failure never leaves a partial file behind
// nor touches an existing file of that name.
WriteStatus write_file_replacing(const std::string& name, const uint8_t* data, size_t len);

}  // namespace qeb
