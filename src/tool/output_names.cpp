#include "tool/output_names.h"

#include <cinttypes>
#include <cstdio>

#include "io/output_file.h"

namespace qeb {

std::string pack_output_name(const std::string& input_name)
{
    return input_name + ".pck";
}

std::string unpack_output_name(const std::string& input_name)
{
    const std::string ext = ".pck";
    size_t base = last_component(input_name);
    // Something of the file's own name must remain.
    if (input_name.size() >= base + ext.size() + 1 &&
        input_name.compare(input_name.size() - ext.size(), ext.size(), ext) == 0)
        return input_name.substr(0, input_name.size() - ext.size());
    return input_name + ".unp";
}

std::string extract_output_name(uint64_t offset, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*" PRIx64 ".unp", width, offset);
    return text;
}

int offset_width(uint64_t len)
{
    int width = 1;
    for (uint64_t last = len > 0 ? len - 1 : 0; last >= 16; last >>= 4)
        ++width;
    return width;
}

}  // namespace qeb
