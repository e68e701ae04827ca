// qeb: the companion tool. Packs files into QEB archives, shows an archive's
// header, and finds archives inside larger files such as disc or ROM images.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/crc16.h"
#include "archive/format.h"
#include "io/output_file.h"
#include "pack/pack.h"

namespace qeb {
namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 1;  // also "nothing found" for scan
constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "Usage: qeb pack [-m 1|2] [-k HEXKEY] [-l fast|best] [-o OUT] [-f] [-q] FILE\n"
    "       qeb info [-i HEXOFFSET] FILE\n"
    "       qeb scan FILE\n"
    "\n"
    "  pack   pack FILE into a QEB archive (default output: FILE's stem + \".pck\")\n"
    "    -m, --method 1|2     1: Huffman tables per chunk (default), 2: fixed codes\n"
    "    -k, --key HEXKEY     scramble literals with this key (1 to FFFF);\n"
    "                         unpack with QEB_dravlet FILE -k HEXKEY\n"
    "    -l, --level fast|best  default best\n"
    "    -o, --output OUT     output file ('-': standard output)\n"
    "    -f, --force          overwrite an existing output file\n"
    "    -q, --quiet          no summary line\n"
    "  info   show the header of the archive at HEXOFFSET (default 0) and check it\n"
    "  scan   list every archive whose header and packed CRC check out, with its\n"
    "         offset (give it to QEB_dravlet as -i HEXOFFSET)\n"
    "\n"
    "  FILE may be '-' for standard input with pack. -h, --help: this text.\n";

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "qeb: %s (see 'qeb --help')\n", message.c_str());
    return EXIT_USAGE;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "qeb: %s\n", message.c_str());
    return EXIT_ERROR;
}

// Reads a whole file (or standard input for "-"), refusing more than limit bytes.
bool read_input(const std::string& name, uint64_t limit, std::vector<uint8_t>* data,
                std::string* error)
{
    bool from_stdin = name == "-";
    std::FILE* file = from_stdin ? stdin : std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        *error = name + ": " + std::strerror(errno);
        return false;
    }
    data->clear();
    uint8_t buffer[1 << 16];
    size_t got;
    bool ok = true;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) != 0) {
        if (data->size() + got > limit) {
            *error = name + ": larger than " + std::to_string(limit) +
                     " bytes, more than the unpacker can take";
            ok = false;
            break;
        }
        data->insert(data->end(), buffer, buffer + got);
    }
    if (ok && std::ferror(file)) {
        *error = name + ": read error";
        ok = false;
    }
    if (!from_stdin)
        std::fclose(file);
    return ok;
}

bool parse_hex(const char* text, uint64_t max, uint64_t* value)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 16);
    if (end == text || *end != '\0' || errno != 0 || v > max || text[0] == '-')
        return false;
    *value = v;
    return true;
}

// The file name's stem (its last '.' within the final path component) + ext.
std::string replace_extension(const std::string& name, const char* ext)
{
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot < base || dot == base)
        return name + ext;
    return name.substr(0, dot) + ext;
}

bool file_exists(const std::string& name)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

// Splits "-x VALUE", "-xVALUE", "--long VALUE" and "--long=VALUE".
struct ArgReader {
    int argc;
    char** argv;
    int index = 2;

    bool take_value(const char* arg, size_t prefix_len, const char** value)
    {
        if (arg[prefix_len] == '=' && arg[1] == '-') {
            *value = arg + prefix_len + 1;
            return true;
        }
        if (arg[prefix_len] != '\0') {
            if (arg[1] == '-')
                return false;  // "--keyX"
            *value = arg + prefix_len;
            return true;
        }
        if (index + 1 >= argc)
            return false;
        *value = argv[++index];
        return true;
    }
};

bool matches(const char* arg, const char* short_opt, const char* long_opt, size_t* prefix_len)
{
    size_t s = std::strlen(short_opt), l = std::strlen(long_opt);
    if (std::strncmp(arg, long_opt, l) == 0 && (arg[l] == '\0' || arg[l] == '=')) {
        *prefix_len = l;
        return true;
    }
    if (std::strncmp(arg, short_opt, s) == 0 && arg[1] != '-') {
        *prefix_len = s;
        return true;
    }
    return false;
}

int command_pack(int argc, char** argv)
{
    PackOptions options;
    std::string input, output;
    bool force = false, quiet = false, options_done = false;
    ArgReader args{argc, argv};
    for (; args.index < argc; ++args.index) {
        const char* arg = argv[args.index];
        size_t prefix = 0;
        const char* value = nullptr;
        if (options_done || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            if (!input.empty())
                return usage_error(std::string("pack takes one FILE (also got '") + arg + "')");
            input = arg;
        } else if (std::strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "--force") == 0) {
            force = true;
        } else if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) {
            quiet = true;
        } else if (matches(arg, "-m", "--method", &prefix)) {
            if (!args.take_value(arg, prefix, &value))
                return usage_error(std::string(arg) + " needs a value");
            if (std::strcmp(value, "1") != 0 && std::strcmp(value, "2") != 0)
                return usage_error(std::string("the method must be 1 or 2, not '") + value + "'");
            options.method = static_cast<uint32_t>(value[0] - '0');
        } else if (matches(arg, "-k", "--key", &prefix)) {
            uint64_t key = 0;
            if (!args.take_value(arg, prefix, &value))
                return usage_error(std::string(arg) + " needs a value");
            if (!parse_hex(value, 0xFFFF, &key) || key == 0)
                return usage_error(
                    std::string("the key must be a hex number from 1 to FFFF, not '") + value +
                    "'");
            options.key = static_cast<uint16_t>(key);
        } else if (matches(arg, "-l", "--level", &prefix)) {
            if (!args.take_value(arg, prefix, &value))
                return usage_error(std::string(arg) + " needs a value");
            if (std::strcmp(value, "fast") == 0)
                options.level = PACK_FAST;
            else if (std::strcmp(value, "best") == 0)
                options.level = PACK_BEST;
            else
                return usage_error(std::string("the level must be fast or best, not '") + value +
                                   "'");
        } else if (matches(arg, "-o", "--output", &prefix)) {
            if (!args.take_value(arg, prefix, &value))
                return usage_error(std::string(arg) + " needs a value");
            output = value;
        } else {
            return usage_error(std::string("unknown option '") + arg + "'");
        }
    }
    if (input.empty())
        return usage_error("pack needs a FILE");
    if (output.empty()) {
        if (input == "-")
            return usage_error("with standard input, name the output with -o");
        output = replace_extension(input, ".pck");
    }
    if (output != "-" && output == input)
        return fail(output + ": is the input; name another output with -o");
    if (output != "-" && !force && file_exists(output))
        return fail(output + ": already exists (use -f to overwrite)");

    std::vector<uint8_t> data, archive;
    std::string error;
    if (!read_input(input, MAX_PACK_INPUT, &data, &error))
        return fail(error);
    PackResult packed = pack_archive(data.data(), data.size(), options, &archive);
    if (packed == PackResult::INTERNAL_ERROR)
        return fail(input +
                    ": internal error: the packed archive does not unpack to the input (nothing "
                    "written)");
    if (packed != PackResult::OK)
        return fail(input + ": cannot pack");

    if (output == "-") {
        if (std::fwrite(archive.data(), 1, archive.size(), stdout) != archive.size() ||
            std::fflush(stdout) != 0)
            return fail("standard output: write error");
    } else {
        switch (write_file_replacing(output, archive.data(), archive.size())) {
            case WriteStatus::WRITTEN:
                break;
            case WriteStatus::CANNOT_CREATE:
                return fail(output + ": cannot create");
            case WriteStatus::CANNOT_WRITE:
                return fail(output + ": cannot write (nothing was left behind)");
        }
    }
    if (!quiet) {
        double ratio = data.empty() ? 100.0 : 100.0 * archive.size() / data.size();
        std::fprintf(stderr, "%s: %zu -> %zu bytes (%.2f%%), method %u%s -> %s\n", input.c_str(),
                     data.size(), archive.size(), ratio, options.method,
                     options.key != 0 ? ", scrambled" : "", output.c_str());
    }
    return EXIT_OK;
}

uint32_t be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// What a header at p (with `avail` bytes from p on) says, and whether the
// unpacker's checks before decoding pass.
struct HeaderView {
    unsigned method;
    uint32_t unpacked, packed;
    uint16_t unpacked_crc, packed_crc, computed_crc;
    unsigned margin, chunks;
    bool magic_ok, size_ok, crc_ok, scrambled;
};

HeaderView view_header(const uint8_t* p, uint64_t avail)
{
    HeaderView v{};
    v.magic_ok = p[0] == 'Q' && p[1] == 'E' && p[2] == 'B';
    v.method = p[3] % 4;
    v.unpacked = be32(p + 4);
    v.packed = be32(p + 8);
    v.unpacked_crc = be16(p + 12);
    v.packed_crc = be16(p + 14);
    v.margin = p[16];
    v.chunks = p[17];
    v.size_ok = v.packed <= avail - HEADER_LEN;
    if (v.size_ok) {
        v.computed_crc = crc16_block(p + HEADER_LEN, v.packed);
        v.crc_ok = v.computed_crc == v.packed_crc;
        if (v.packed > 0) {
            uint8_t first = p[HEADER_LEN];
            v.scrambled = v.method == 2 ? (first >> 6) & 1 : (first >> 1) & 1;
        }
    }
    return v;
}

int command_info(int argc, char** argv)
{
    std::string input;
    uint64_t offset = 0;
    ArgReader args{argc, argv};
    for (; args.index < argc; ++args.index) {
        const char* arg = argv[args.index];
        size_t prefix = 0;
        const char* value = nullptr;
        if (matches(arg, "-i", "--offset", &prefix)) {
            if (!args.take_value(arg, prefix, &value) || !parse_hex(value, UINT64_MAX, &offset))
                return usage_error(std::string(arg) + " needs a hex offset");
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return usage_error(std::string("unknown option '") + arg + "'");
        } else if (!input.empty()) {
            return usage_error(std::string("info takes one FILE (also got '") + arg + "')");
        } else {
            input = arg;
        }
    }
    if (input.empty())
        return usage_error("info needs a FILE");
    std::vector<uint8_t> data;
    std::string error;
    if (!read_input(input, UINT32_MAX, &data, &error))
        return fail(error);
    if (offset > data.size() || data.size() - offset < HEADER_LEN)
        return fail(input + ": no 18-byte header at that offset");
    const uint8_t* p = data.data() + offset;
    HeaderView v = view_header(p, data.size() - offset);
    static const char* const method_names[4] = {"no decoder: unpacks to nothing",
                                                "Huffman tables per chunk", "fixed codes",
                                                "no decoder: unpacks to nothing"};
    std::printf("offset:         0x%" PRIx64 "\n", offset);
    std::printf("magic:          %s\n", v.magic_ok ? "QEB" : "wrong");
    std::printf("method:         %u (%s)\n", v.method, method_names[v.method]);
    std::printf("unpacked size:  %" PRIu32 " bytes%s\n", v.unpacked,
                v.unpacked > OUTPUT_CAPACITY ? " (more than the unpacker takes)" : "");
    std::printf("packed size:    %" PRIu32 " bytes%s\n", v.packed,
                v.size_ok ? "" : " (beyond the end of the file)");
    std::printf("unpacked CRC:   0x%04X\n", v.unpacked_crc);
    if (v.size_ok)
        std::printf("packed CRC:     0x%04X (%s)\n", v.packed_crc,
                    v.crc_ok ? "matches" : "does not match the data");
    else
        std::printf("packed CRC:     0x%04X\n", v.packed_crc);
    std::printf("overlap margin: %u\n", v.margin);
    std::printf("chunk count:    %u (low 8 bits)\n", v.chunks);
    if (v.size_ok)
        std::printf("scrambled:      %s\n", v.scrambled ? "yes (unpack with -k KEY)" : "no");
    return v.magic_ok && v.size_ok && v.crc_ok ? EXIT_OK : EXIT_ERROR;
}

int command_scan(int argc, char** argv)
{
    if (argc != 3 || argv[2][0] == '-')
        return usage_error("usage: qeb scan FILE");
    std::vector<uint8_t> data;
    std::string error;
    if (!read_input(argv[2], UINT64_MAX, &data, &error))
        return fail(error);
    unsigned found = 0;
    const uint8_t* begin = data.data();
    const uint8_t* end = begin + data.size();
    for (const uint8_t* p = begin; end - p >= static_cast<std::ptrdiff_t>(HEADER_LEN); ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, 'Q', end - p - HEADER_LEN + 1));
        if (p == nullptr)
            break;
        if (p[1] != 'E' || p[2] != 'B' || (p[3] % 4 != 1 && p[3] % 4 != 2))
            continue;
        HeaderView v = view_header(p, end - p);
        if (!v.size_ok || !v.crc_ok || v.unpacked > OUTPUT_CAPACITY)
            continue;
        std::printf("0x%08" PRIx64 "  method %u  unpacked %" PRIu32 "  packed %" PRIu32 "%s\n",
                    static_cast<uint64_t>(p - begin), v.method, v.unpacked, v.packed,
                    v.scrambled ? "  scrambled" : "");
        ++found;
    }
    std::fprintf(stderr, "%u archive%s found\n", found, found == 1 ? "" : "s");
    return found != 0 ? EXIT_OK : EXIT_ERROR;
}

}  // namespace
}  // namespace qeb

int main(int argc, char** argv)
{
    if (argc < 2)
        return qeb::usage_error("no command given (pack, info or scan)");
    std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(qeb::USAGE, stdout);
        return qeb::EXIT_OK;
    }
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(qeb::USAGE, stdout);
            return qeb::EXIT_OK;
        }
    if (command == "pack")
        return qeb::command_pack(argc, argv);
    if (command == "info")
        return qeb::command_info(argc, argv);
    if (command == "scan")
        return qeb::command_scan(argc, argv);
    return qeb::usage_error(std::string("unknown command '") + argv[1] + "' (pack, info or scan)");
}
