#include "cli/driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "archive/context.h"
#include "archive/unpack.h"
#include "cli/console.h"
#include "cli/screens.h"
#include "cli/switches.h"
#include "io/output_file.h"

#ifdef _WIN32
#define qeb_fseek _fseeki64
#define qeb_ftell _ftelli64
#else
#include <sys/stat.h>
#define qeb_fseek fseeko
#define qeb_ftell ftello
#endif

namespace qeb {

namespace {

constexpr int EXIT_FAILED = -1;

int report(const char* format, const char* name)
{
    set_console_attribute(ATTR_RED);
    std::printf(format, name);
    set_console_attribute(ATTR_NORMAL);
    return EXIT_FAILED;
}

int report_no_memory()
{
    print_in(ATTR_RED, "\nNot enough memory.\n");
    return EXIT_FAILED;
}

const char* result_message(int result)
{
    switch (result) {
        case RESULT_PACKED_CRC:
            return "\nCorrupted input data.\n";
        case RESULT_UNPACKED_CRC:
            return "\nCRC check failed.\n";
        case RESULT_KEY_REQUIRED:
            return "\nDecryption key required.\n";
        default:  // RESULT_BAD_MAGIC, RESULT_BAD_SIZE
            return "\nWrong QEB header.\n";
    }
}

enum class LoadStatus { LOADED, CANNOT_OPEN, CANNOT_READ, TOO_LARGE, NO_MEMORY };

// Reads the file from ctx->input_skip on into input_image. An offset past the
// end leaves an empty image, which the header check then refuses.
LoadStatus load_input(const char* name, UnpackContext* ctx, FileIdentity* identity)
{
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr)
        return LoadStatus::CANNOT_OPEN;
    *identity = identity_of_fd(fileno(file));
#ifndef _WIN32
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);  // opens, but cannot be read
        return LoadStatus::CANNOT_READ;
    }
#endif
    LoadStatus status = LoadStatus::LOADED;
    int64_t file_len = -1;
    if (qeb_fseek(file, 0, SEEK_END) == 0)
        file_len = qeb_ftell(file);
    if (file_len < 0) {
        status = LoadStatus::CANNOT_READ;
    } else {
        uint64_t part = ctx->input_skip >= static_cast<uint64_t>(file_len)
                            ? 0
                            : static_cast<uint64_t>(file_len) - ctx->input_skip;
        if (part > 0x7FFFFFFF) {
            status = LoadStatus::TOO_LARGE;
        } else {
            ctx->input_len = static_cast<int32_t>(part);
            ctx->input_image = static_cast<uint8_t*>(std::malloc(part == 0 ? 1 : part));
            if (ctx->input_image == nullptr)
                status = LoadStatus::NO_MEMORY;
            else if (part != 0 &&
                     (qeb_fseek(file, static_cast<int64_t>(ctx->input_skip), SEEK_SET) != 0 ||
                      std::fread(ctx->input_image, 1, part, file) != part))
                status = LoadStatus::CANNOT_READ;
        }
    }
    std::fclose(file);
    return status;
}

int unpack_file(int argc, char** argv, UnpackContext* ctx)
{
    init_context(ctx);
    scan_switches(argc, argv, ctx);
    fit_history_len(ctx);

    const char* input_name = argv[1];
    FileIdentity input_identity;
    switch (load_input(input_name, ctx, &input_identity)) {
        case LoadStatus::LOADED:
            break;
        case LoadStatus::CANNOT_OPEN:
            return report("\nCannot open input file: %s\n", input_name);
        case LoadStatus::CANNOT_READ:
            return report("\nCannot read input file: %s\n", input_name);
        case LoadStatus::TOO_LARGE:
            return report("\nInput file too large: %s\n(2 GiB or more from the offset on)\n",
                          input_name);
        case LoadStatus::NO_MEMORY:
            return report_no_memory();
    }

    // Not zero-filled: the pages a stream never reaches are never touched.
    ctx->output_image = static_cast<uint8_t*>(std::malloc(OUTPUT_CAPACITY));
    if (ctx->output_image == nullptr)
        return report_no_memory();

    int result =
        ctx->input_len < static_cast<int32_t>(HEADER_LEN) ? RESULT_BAD_MAGIC : unpack_archive(ctx);
    if (result == RESULT_NO_MEMORY)
        return report_no_memory();
    if (result != RESULT_OK) {
        print_in(ATTR_RED, result_message(result));
        return result;
    }

    std::string output_name = output_name_for(input_name);
    switch (
        write_file_replacing(output_name, ctx->output_image, ctx->output_len, &input_identity)) {
        case WriteStatus::WRITTEN:
            break;
        case WriteStatus::CANNOT_CREATE:
            return report("Cannot create output file: %s\n", output_name.c_str());
        case WriteStatus::CANNOT_WRITE:
            return report("\nCannot write output file: %s\n", output_name.c_str());
    }
    print_in(ATTR_GREEN, "\nFile successfully unpacked!\n\n");
    std::printf("Original size: %d bytes, Packed size: %zd bytes\n",
                static_cast<int>(ctx->output_len),
                static_cast<std::make_signed_t<size_t>>(ctx->input_len));
    std::printf("Output file: %s\n", output_name.c_str());
    return 0;
}

}  // namespace

std::string output_name_for(const char* input_name)
{
    std::string name = input_name;
#ifdef _WIN32
    size_t slash = name.find_last_of("/\\");
#else
    size_t slash = name.rfind('/');
#endif
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    // The extension of the file's own name; a leading '.' starts a hidden name.
    if (dot != std::string::npos && dot > base)
        name.resize(dot);
    return name + ".unp";
}

int run_unpacker(int argc, char** argv)
{
    print_banner();
    if (argc < 2) {
        print_usage_screen();
        return 1;
    }
    UnpackContext* ctx = static_cast<UnpackContext*>(std::calloc(1, sizeof(UnpackContext)));
    if (ctx == nullptr)
        return report_no_memory();
    int code = unpack_file(argc, argv, ctx);
    std::free(ctx->input_image);
    std::free(ctx->output_image);
    std::free(ctx);
    return code;
}

}  // namespace qeb
