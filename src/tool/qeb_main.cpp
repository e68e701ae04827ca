// qeb: the companion tool. Packs, unpacks, tests and lists QEB archives,
// finds them inside disc and ROM images, extracts them, and finds keys.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tool/commands.h"
#include "tool/common.h"

#ifndef QEB_VERSION
#define QEB_VERSION "unknown"
#endif

namespace qeb {
namespace {

const char USAGE[] =
    "Usage: qeb COMMAND [OPTION]... FILE...\n"
    "\n"
    "  pack    [-m 1|2] [-k KEY] [-l fast|best|max] [--fit SIZE] [-o OUT | -c] [-f] [-q]\n"
    "          FILE\n"
    "          pack FILE into FILE.pck\n"
    "  unpack  [-i OFF] [-k KEY] [-d HEX] [-m 1|2] [-o OUT | -c] [-f] [-q|-v] FILE...\n"
    "          unpack each FILE: NAME.pck to NAME, any other name to NAME.unp\n"
    "  test    [-i OFF] [-k KEY] [-d HEX] [-m 1|2] [--json] [-q|-v] FILE...\n"
    "          decode and check both CRCs; write nothing\n"
    "  list    [-i OFF] [--json] FILE...\n"
    "          offset, method, sizes, ratio, scrambled and the checks before decoding\n"
    "  info    [-i OFF] FILE\n"
    "          every header field, and the checks before decoding\n"
    "  scan    [--verify] [-k KEY] [--json] [-q] IMAGE...\n"
    "          every archive inside each IMAGE, with the command that unpacks it\n"
    "  extract [-C DIR] [-k KEY] [-j N] [-r] [--max-depth N] [--max-output SIZE]\n"
    "          [--max-files N] [-f] [--json] [-q|-v] IMAGE...\n"
    "          unpack every archive inside each IMAGE into DIR as OFFSET.unp\n"
    "          (default DIR: IMAGE's file name + \".extracted\")\n"
    "  findkey [-i OFF] [-d HEX] [-m 1|2] [--json] [-q] FILE\n"
    "          every key under which a scrambled archive unpacks\n"
    "  replace IMAGE -i OFF [-m 1|2] [-k KEY] [-l LEVEL] [--slot SIZE] [--pad zero|HEX]\n"
    "          [--undo UNDOFILE] [--dry-run] [--json] [-q] FILE\n"
    "          pack FILE into the slot of the archive at OFF, in place, with an undo file\n"
    "  replace --restore UNDOFILE [--json] [-q]\n"
    "          put back the bytes a replace changed\n"
    "\n"
    "  -i, --offset HEX     the archive's offset in FILE (default 0)\n"
    "  -k, --key HEX        key of scrambled archives, 1 to FFFF\n"
    "  -d, --history HEX    history size, 400 to FFFF (capped by -m)\n"
    "  -m, --method 1|2     pack: the method (default 1); unpack, test: the\n"
    "                       configured method that caps the history (1: 8000, 2: 1000)\n"
    "  -l, --level fast|best|max  pack: greedy, smaller (default) or smallest;\n"
    "                       with --fit and replace: the first level tried (default fast)\n"
    "      --fit SIZE       pack: the fastest level whose archive holds at most SIZE\n"
    "                       bytes, header included (K, M)\n"
    "  -o, --output OUT     output file ('-': standard output)\n"
    "  -c, --stdout         write to standard output\n"
    "  -f, --force          overwrite existing files; write binary to a terminal\n"
    "  -q, --quiet          no summary lines;  -v, --verbose: more of them\n"
    "      --json           one JSON object per line on standard output\n"
    "      --verify         scan: decode every archive found and say how that went\n"
    "  -C, --directory DIR  extract: where to put the files\n"
    "  -j, --jobs N         extract: archives unpacked at once (default: the cores)\n"
    "  -r, --recursive      extract: also what is inside what was extracted\n"
    "      --max-depth N    extract -r: levels below the image (default 8)\n"
    "      --max-output SIZE  extract: what one run may write (K, M, G, T; default\n"
    "                       the smaller of 64G and the free space less 1G)\n"
    "      --max-files N    extract: files and folders one run may make (default 1000000)\n"
    "      --slot SIZE      replace: the room at OFF, when more than the old archive's\n"
    "      --pad zero|HEX   replace: fill the rest of the slot with this byte\n"
    "      --undo UNDOFILE  replace: the undo file (default IMAGE.0xOFF.undo)\n"
    "      --dry-run        replace: say what would be written; write nothing\n"
    "      --restore UNDOFILE  replace: put the old bytes back\n"
    "  -V, --version        the version;  -h, --help: this text\n"
    "\n"
    "FILE '-' is standard input. Exit codes: 0 success, 1 failure, 2 bad command line;\n"
    "scan: 0 found, 1 none found, 2 error.\n";

const char COMMANDS[] = "pack, unpack, test, list, info, scan, extract, findkey or replace";

int run(int argc, char** argv)
{
    if (argc < 2)
        return usage_error(std::string("no command given (") + COMMANDS + ")");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    if (command == "-V" || command == "--version") {
        std::printf("qeb %s\n", QEB_VERSION);
        return EXIT_OK;
    }
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
    install_interrupt_cleanup();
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
