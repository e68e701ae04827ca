#include "tool/json_out.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace qeb {

namespace {

std::mutex stdout_lock;

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool valid_utf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned c = *p++;
        if (c < 0x80)
            continue;
        int more = c >= 0xC2 && c <= 0xDF   ? 1
                   : c >= 0xE0 && c <= 0xEF ? 2
                   : c >= 0xF0 && c <= 0xF4 ? 3
                                            : -1;
        if (more < 0 || end - p < more)
            return false;
        unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
        else if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
        if (p[0] < lo || p[0] > hi)
            return false;
        for (int k = 1; k < more; ++k)
            if ((p[k] & 0xC0) != 0x80)
                return false;
        p += more;
    }
    return true;
}

std::string hex_bytes(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Names come from the command line and need not be UTF-8: such a field
// shows them with U+FFFD, and FIELD_hex beside it keeps their bytes.
Json with_name_bytes(const Json& object)
{
    if (!object.is_object())
        return object;
    Json fixed = Json::object();
    for (const auto& [key, value] : object.items()) {
        fixed[key] = value;
        if (value.is_string() && !valid_utf8(value.get_ref<const std::string&>()))
            fixed[key + "_hex"] = hex_bytes(value.get_ref<const std::string&>());
    }
    return fixed;
}

}  // namespace

void print_json(const Json& object)
{
    std::string line =
        with_name_bytes(object).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard<std::mutex> hold(stdout_lock);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void add_header_fields(const ArchiveHeader& header, Json* object)
{
    (*object)["method"] = header.method;
    (*object)["packed"] = header.body_len;
    (*object)["unpacked"] = header.target_len;
    (*object)["unpacked_crc"] = header.expect_out_crc;
    (*object)["packed_crc"] = header.expect_body_crc;
    (*object)["archive_size"] = uint64_t{HEADER_LEN} + header.body_len;
}

void add_offset_fields(uint64_t offset, Json* object)
{
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%" PRIx64, offset);
    (*object)["offset"] = offset;
    (*object)["offset_hex"] = hex;
}

}  // namespace qeb
