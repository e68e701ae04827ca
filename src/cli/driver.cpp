#include "cli/driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "archive/context.h"
#include "archive/unpack.h"
#include "cli/console.h"
#include "cli/screens.h"
#include "cli/switches.h"

#ifdef _WIN32
#include <windows.h>
#define qeb_fseek _fseeki64
#define qeb_ftell _ftelli64
#else
#include <sys/stat.h>
#include <unistd.h>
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
LoadStatus load_input(const char* name, UnpackContext* ctx)
{
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr)
        return LoadStatus::CANNOT_OPEN;
#ifndef _WIN32
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);  // opens here, but reads as nothing useful
        return LoadStatus::CANNOT_OPEN;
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

bool replace_file(const char* from, const char* to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

long process_id()
{
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

// Writes through a new file beside the output, renamed over it only once
// every byte is written and the file closed, so a failure (a full disk, say)
// never leaves a partial file or destroys an existing one.
int write_output(const std::string& name, const uint8_t* data, size_t len)
{
    std::string temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temp = name + ".tmp" + std::to_string(process_id()) + "-" + std::to_string(attempt);
        file = std::fopen(temp.c_str(), "wbx");  // exclusive: never reuse a stranger's file
        if (file == nullptr && errno != EEXIST)
            break;
    }
    if (file == nullptr)
        return report("Cannot create output file: %s\n", name.c_str());
    bool written = std::fwrite(data, 1, len, file) == len && std::fflush(file) == 0;
#ifndef _WIN32
    written = written && fsync(fileno(file)) == 0;
#endif
    written = (std::fclose(file) == 0) && written;
    if (!written) {
        std::remove(temp.c_str());
        return report("\nCannot write output file: %s\n", name.c_str());
    }
    if (!replace_file(temp.c_str(), name.c_str())) {
        std::remove(temp.c_str());
        return report("Cannot create output file: %s\n", name.c_str());
    }
    return 0;
}

int unpack_file(int argc, char** argv, UnpackContext* ctx)
{
    init_context(ctx);
    scan_switches(argc, argv, ctx);
    fit_history_len(ctx);

    const char* input_name = argv[1];
    switch (load_input(input_name, ctx)) {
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

    int result = ctx->input_len < static_cast<int32_t>(HEADER_LEN) ? RESULT_BAD_MAGIC
                                                                    : unpack_archive(ctx);
    if (result == RESULT_NO_MEMORY)
        return report_no_memory();
    if (result != RESULT_OK) {
        print_in(ATTR_RED, result_message(result));
        return result;
    }

    std::string output_name = output_name_for(input_name);
    if (write_output(output_name, ctx->output_image, ctx->output_len) != 0)
        return EXIT_FAILED;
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
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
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
