// qeb: the companion tool. Packs, unpacks, tests and lists QEB archives,
// finds them inside disc and ROM images, extracts them, and finds keys.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tool/commands.h"
#include "tool/common.h"
#include "tool/options.h"

#ifndef QEB_VERSION
#define QEB_VERSION "unknown"
#endif

namespace qeb {
namespace {

const char COMMANDS[] = "pack, unpack, test, list, info, scan, extract, findkey or replace";

int run(int argc, char** argv)
{
    if (argc < 2)
        return usage_error(std::string("no command given (") + COMMANDS + ")");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || (command == "help" && argc == 2)) {
        print_global_help();
        return EXIT_OK;
    }
    if (command == "help") {
        if (!is_command(argv[2]) || argc > 3)
            return usage_error(argc > 3 ? "help takes one COMMAND"
                                        : "unknown command '" + std::string(argv[2]) + "' (" +
                                              COMMANDS + ")");
        print_command_help(argv[2]);
        return EXIT_OK;
    }
    if (command == "-V" || command == "--version") {
        std::printf("qeb %s\n", QEB_VERSION);
        return EXIT_OK;
    }
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            if (!print_command_help(command))
                return usage_error("unknown command '" + command + "' (" + COMMANDS + ")");
            return EXIT_OK;
        }
    if (is_command(command))
        point_help_to(command);
    install_interrupt_cleanup();
    binary_stdio();  // archives and unpacked data pass through unchanged
    if (command == "pack")
        return command_pack(argc, argv);
    if (command == "unpack")
        return command_unpack(argc, argv);
    if (command == "test")
        return command_test(argc, argv);
    if (command == "list")
        return command_list(argc, argv);
    if (command == "info")
        return command_info(argc, argv);
    if (command == "scan")
        return command_scan(argc, argv);
    if (command == "extract")
        return command_extract(argc, argv);
    if (command == "findkey")
        return command_findkey(argc, argv);
    if (command == "replace")
        return command_replace(argc, argv);
    return usage_error("unknown command '" + command + "' (" + COMMANDS + ")");
}

}  // namespace
}  // namespace qeb

int main(int argc, char** argv)
{
    // scan keeps grep's convention: an error is 2, 1 means "none found".
    const int error_code = argc > 1 && std::strcmp(argv[1], "scan") == 0 ? 2 : 1;
    try {
        return qeb::run(argc, argv);
    } catch (const std::bad_alloc&) {
        qeb::say("out of memory");
    } catch (const std::exception& e) {
        qeb::say(std::string("internal error: ") + e.what());
    } catch (...) {
        qeb::say("internal error");
    }
    return error_code;
}
