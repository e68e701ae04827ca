#include "cli/switches.h"

#include <cstdio>
#include <cstring>

namespace qeb {

void scan_switches(int argc, char** argv, CommandLine* ctx)
{
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' && arg[0] != '/')
            continue;
        char letter = arg[1];
        const char* value;
        if (std::strlen(arg) >= 4) {
            value = arg + 3;  // the character after the letter is a separator
        } else {
            if (++i >= argc)
                return;
            value = argv[i];
        }
        switch (letter) {
            case 'd': {
                unsigned short v;
                if (std::sscanf(value, "%hx", &v) == 1)
                    ctx->history_len = v;
                if (ctx->history_len < MIN_HISTORY_LEN)
                    ctx->history_len = MIN_HISTORY_LEN;
                break;
            }
            case 'i': {
                size_t v;
                if (std::sscanf(value, "%zx", &v) == 1)
                    ctx->input_skip = v;
                break;
            }
            case 'k': {
                unsigned short v;
                if (std::sscanf(value, "%hx", &v) == 1)
                    ctx->lit_key = v;
                if (ctx->lit_key == 0)
                    return;
                break;
            }
            case 'm': {
                int v;
                if (std::sscanf(value, "%d", &v) == 1) {
                    if (v != 1 && v != 2)
                        return;
                    ctx->stream_method = static_cast<uint32_t>(v);
                }
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace qeb
