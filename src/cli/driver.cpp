#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "cli/console.h"
#include "cli/screens.h"
#include "cli/switches.h"
#include "io/output_file.h"
#include "io/output_names.h"
#include "unpack/unpack.h"

#ifdef _WIN32
#include <io.h>
#define qeb_close _close
#else
#include <unistd.h>
#define qeb_close ::close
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

// The temporary output file, for the signal handler to remove: an
// interrupted run leaves nothing behind.
char pending_temp[4096];

extern "C" void remove_pending_temp(int sig)
{
    if (pending_temp[0] != '\0')
        ::unlink(pending_temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Holds SIGINT and SIGTERM back while the temporary file's name changes.
struct SignalsHeld {
#ifndef _WIN32
    sigset_t old;
    SignalsHeld()
    {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigprocmask(SIG_BLOCK, &block, &old);
    }
    ~SignalsHeld()
    {
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
#endif
};

// Called with the signals held; clearing the name is one store and needs not.
void set_pending_temp(const std::string& path)
{
    size_t n = path.size() < sizeof pending_temp - 1 ? path.size() : 0;
    std::memcpy(pending_temp, path.data(), n);
    pending_temp[n] = '\0';
}

void clear_pending_temp()
{
    pending_temp[0] = '\0';
}

// The output of a run: created only once the header checks have passed; if
// it cannot be created or written, decoding goes on and the end decides.
struct CliOutput {
    std::string name;
    const FileIdentity* input;
    OutputFile file;
    WriteStatus status = WriteStatus::CANNOT_CREATE;
};

void output_start(void* opaque, const ArchiveHeader*)
{
    CliOutput* o = static_cast<CliOutput*>(opaque);
    SignalsHeld held;
    o->status = open_output(o->name, o->input, &o->file);
    set_pending_temp(o->file.temp);
}

void output_write(void* opaque, const uint8_t* data, size_t len)
{
    CliOutput* o = static_cast<CliOutput*>(opaque);
    if (o->status == WriteStatus::WRITTEN)
        write_output(&o->file, data, len);
}

void drop_output(CliOutput* o)
{
    discard_output(&o->file);
    clear_pending_temp();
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
#ifdef _WIN32
    int fd = _open(input_name, _O_RDONLY | _O_BINARY);
#else
    int fd = ::open(input_name, O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0)
        return report("\nCannot open input file: %s\n", input_name);
    FileIdentity input_identity = identity_of_fd(fd);
    InputSource source;
    struct stat info;
    // A directory opens, but cannot be read; nor can a pipe be sized.
    if ((fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) ||
        !file_source(fd, cl.input_skip, &source)) {
        qeb_close(fd);
        return report("\nCannot read input file: %s\n", input_name);
    }

    CliOutput output;
    output.name = output_name_for(input_name);
    output.input = &input_identity;
    OutputSink sink;
    sink.opaque = &output;
    sink.start = output_start;
    sink.write = output_write;
    UnpackReport report_of_run;
    int result = unpack_source(source, settings, sink, &report_of_run);
    qeb_close(fd);

    if (result != RESULT_OK)
        drop_output(&output);
    if (result == RESULT_NO_MEMORY) {
        print_in(ATTR_RED, "\nNot enough memory.\n");
        return EXIT_FAILED;
    }
    if (result == RESULT_READ_ERROR)
        return report("\nCannot read input file: %s\n", input_name);
    if (result != RESULT_OK) {
        print_in(ATTR_RED, result_message(result));
        return result;
    }

    WriteStatus status = output.status;
    if (status == WriteStatus::WRITTEN)
        status = commit_output(&output.file);
    else
        drop_output(&output);
    clear_pending_temp();
    switch (status) {
        case WriteStatus::WRITTEN:
            break;
        case WriteStatus::CANNOT_CREATE:
            return report("Cannot create output file: %s\n", output.name.c_str());
        case WriteStatus::CANNOT_WRITE:
            return report("\nCannot write output file: %s\n", output.name.c_str());
    }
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
#ifndef _WIN32
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_pending_temp;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
    return unpack_file(argc, argv);
}

}  // namespace qeb
