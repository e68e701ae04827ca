// Whole-file reads and crash-safe whole-file writes for the tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qeb {

enum class WriteStatus { WRITTEN, CANNOT_CREATE, CANNOT_WRITE };

// Writes data through a new file beside `name` (created with the permissions
// a plain create gives, or those of the file it replaces) and renames it over
// `name` only once every byte is written and the file closed: a failure never
// leaves a partial file behind nor touches an existing file of that name. A
// symbolic link is written through, and a file that could not be opened for
// writing is not replaced.
WriteStatus write_file_replacing(const std::string& name, const uint8_t* data, size_t len);

}  // namespace qeb
