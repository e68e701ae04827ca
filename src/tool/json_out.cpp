#include "tool/json_out.h"

#include <cstdio>
#include <mutex>

namespace qeb {

namespace {
std::mutex stdout_lock;
}

void print_json(const Json& object)
{
    // Names come from the command line and need not be UTF-8.
    std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
}

}  // namespace qeb
