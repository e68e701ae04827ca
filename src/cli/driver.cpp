#include "cli/driver.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "cli/console.h"
#include "cli/output_name.h"
#include "cli/screens.h"
#include "cli/switches.h"
#include "front/end_of_run.h"
#include "front/results.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "unpack/unpack.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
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

int unpack_file(int argc, char** argv)
{
    CommandLine cl;
    scan_switches(argc, argv, &cl);
    UnpackSettings settings;
    settings.lit_key = cl.lit_key;
    settings.history_len = cl.history_len;
    settings.stream_method = cl.stream_method;

    const char* input_name = argv[1];
    OpenedInput input;
    switch (open_input_path(input_name, cl.input_skip, InputUse::IMAGE, 0, &input)) {
        case OpenStatus::OPENED:
            break;
        case OpenStatus::CANNOT_OPEN:
            return report("\nCannot open input file: %s\n", input_name);
        default:  // a directory opens but cannot be read; a pipe cannot be sized
            return report("\nCannot read input file: %s\n", input_name);
    }

    // Created only once the header checks have passed; if it cannot be
    // created or written, decoding goes on and the end decides.
    FileTarget output;
    output.name = output_name_for(input_name);
    output.rules.protect = &input.identity;
    output.rules.protect_count = 1;
    output.rules.keep_owner = true;
    UnpackReport report_of_run;
    UnpackResult result =
        unpack_source(input.source, settings, file_target_sink(&output), &report_of_run);

    WriteStatus status = finish_file_target(&output, result == RESULT_OK);
    if (result == RESULT_NO_MEMORY || output.no_memory) {
        print_in(ATTR_RED, texts_of(RESULT_NO_MEMORY).classic);
        return EXIT_FAILED;
    }
    if (result == RESULT_READ_ERROR)
        return report(texts_of(result).classic, input_name);
    if (result != RESULT_OK) {
        print_in(ATTR_RED, texts_of(result).classic);
        return result;
    }

    if (status == WriteStatus::CANNOT_WRITE)
        return report("\nCannot write output file: %s\n", output.name.c_str());
    if (status != WriteStatus::WRITTEN)
        return report("Cannot create output file: %s\n", output.name.c_str());
    print_in(ATTR_GREEN, "\nFile successfully unpacked!\n\n");
    std::printf("Original size: %d bytes, Packed size: %zd bytes\n",
                static_cast<int>(report_of_run.produced),
                static_cast<std::make_signed_t<size_t>>(report_of_run.input_len));
    std::printf("Output file: %s\n", output.name.c_str());
    return 0;
}

}  // namespace

int run_unpacker(int argc, char** argv)
{
    print_banner();
    if (argc < 2) {
        print_usage_screen();
        return 1;
    }
    install_end_cleanup();
    return unpack_file(argc, argv);
}

}  // namespace qeb
