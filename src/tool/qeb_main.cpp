// qeb: the companion tool. Packs, unpacks, tests and lists QEB archives,
// finds them inside disc and ROM images, extracts them, and finds keys.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string>

#include "tool/commands.h"
#include "tool/common.h"

#ifndef QEB_VERSION
#define QEB_VERSION "unknown"
#endif

namespace qeb {
namespace {

// One row per option. A command's help shows the rows its keys name, in
// that order; the global help shows those marked global, with their scope.
struct OptionRow {
    const char* key;
    bool global;
    const char* flags;
    const char* scope;  // the commands it is for, in the global help; nullptr: many
    const char* text;   // continuation lines are indented by the printer
};

const OptionRow OPTION_ROWS[] = {
    {"i", true, "-i, --offset HEX", nullptr,
     "the archive's offset in FILE (default 0); a bare number\nis hex: 1F and 0x1F are the same"},
    {"ir", false, "-i, --offset HEX", nullptr,
     "the old archive's offset in IMAGE; a bare number is\nhex: 1F and 0x1F are the same"},
    {"k", true, "-k, --key HEX", nullptr, "key of scrambled archives, 1 to FFFF"},
    {"kx", false, "-k, --key HEX[,HEX...]", nullptr,
     "keys of scrambled archives, 1 to FFFF, each tried in turn\n(-k may be repeated)"},
    {"kp", false, "-k, --key HEX", nullptr, "scramble the literals with this key, 1 to FFFF"},
    {"kr", false, "-k, --key HEX", nullptr,
     "the scrambled slot's key (default: found, as findkey\ndoes)"},
    {"d", true, "-d, --history HEX", nullptr, "history size, 400 to FFFF (capped by -m)"},
    {"m", true, "-m, --method 1|2", nullptr,
     "pack: the method (default 1); unpack, test: the\nconfigured method that caps the history "
     "(1: 8000, 2: 1000)"},
    {"mp", false, "-m, --method 1|2", nullptr, "the method (default 1)"},
    {"mr", false, "-m, --method 1|2", nullptr, "the method (default: the old archive's)"},
    {"md", false, "-m, --method 1|2", nullptr,
     "the configured method that caps the history\n(1: 8000, 2: 1000)"},
    {"l", true, "-l, --level fast|best|max", nullptr,
     "pack: greedy, smaller (default) or smallest;\nwith --fit and replace: the first level tried "
     "(default fast)"},
    {"lp", false, "-l, --level fast|best|max", nullptr,
     "greedy, smaller (default) or smallest; with\n--fit: the first level tried (default fast)"},
    {"lr", false, "-l, --level fast|best|max", nullptr, "the first level tried (default fast)"},
    {"fit", true, "    --fit SIZE", "pack",
     "the fastest level whose archive holds at most SIZE\nbytes, header included (K, M)"},
    {"o", true, "-o, --output OUT", nullptr, "output file ('-': standard output)"},
    {"c", true, "-c, --stdout", nullptr, "write to standard output"},
    {"f", true, "-f, --force", nullptr, "overwrite existing files; write binary to a terminal"},
    {"fx", false, "-f, --force", nullptr,
     "replace existing files (a link itself, never its target)"},
    {"q", true, "-q, --quiet", nullptr, "no summary lines"},
    {"v", true, "-v, --verbose", nullptr, "more summary lines"},
    {"json", true, "    --json", nullptr, "one JSON object per line on standard output"},
    {"verify", true, "    --verify", "scan", "decode every archive found and say how that went"},
    {"C", true, "-C, --directory DIR", "extract", "where to put the files"},
    {"j", true, "-j, --jobs N", nullptr,
     "extract: archives unpacked at once; pack: threads, the\nsame archive for any N above 1 "
     "(default: the cores)"},
    {"jp", false, "-j, --jobs N", nullptr,
     "threads (default: the cores); above 1 the same archive\nfor any N, -j 1 the one-thread "
     "packer"},
    {"jx", false, "-j, --jobs N", nullptr, "archives unpacked at once (default: the cores)"},
    {"r", true, "-r, --recursive", "extract", "also what is inside what was extracted"},
    {"max-depth", true, "    --max-depth N", "extract -r", "levels below the image (default 8)"},
    {"max-output", true, "    --max-output SIZE", "extract",
     "what one run may write (K, M, G, T; default\nthe smaller of 64G and the free space less a "
     "margin)"},
    {"find-keys", true, "    --find-keys", "extract",
     "find the key of each scrambled archive that no -k\nkey unpacks (taken only when it stands "
     "out)"},
    {"n", true, "-n, --skip-existing", "extract",
     "keep files already there and count them as kept"},
    {"max-files", true, "    --max-files N", "extract",
     "files and folders one run may make (default 1000000)"},
    {"slot", true, "    --slot SIZE", "replace",
     "the room at OFF, when more than the old archive's"},
    {"pad", true, "    --pad zero|HEX", "replace", "fill the rest of the slot with this byte"},
    {"undo", true, "    --undo UNDOFILE", "replace", "the undo file (default IMAGE.0xOFF.undo)"},
    {"dry-run", true, "    --dry-run", "replace", "say what would be written; write nothing"},
    {"restore", true, "    --restore UNDOFILE", "replace", "put the old bytes back"},
    {"V", true, "-V, --version", nullptr, "the version"},
    {"h", true, "-h, --help", nullptr, "this text"},
};

const OptionRow* option_row(const std::string& key)
{
    for (const OptionRow& row : OPTION_ROWS)
        if (key == row.key)
            return &row;
    return nullptr;
}

// Each line of text behind an indent, the first behind `first`; every
// line ends in a newline.
void put_lines(const std::string& text, const std::string& first, const std::string& rest)
{
    bool line_start = true, first_line = true;
    for (char c : text) {
        if (line_start)
            std::fputs((first_line ? first : rest).c_str(), stdout);
        std::fputc(c, stdout);
        first_line = first_line && c != '\n';
        line_start = c == '\n';
    }
    if (!line_start || text.empty())
        std::fputc('\n', stdout);
}

void put_option(const OptionRow& row, bool with_scope)
{
    std::string left = std::string("  ") + row.flags;
    left.resize(left.size() < 22 ? 23 : left.size() + 2, ' ');
    std::string text = row.text;
    if (with_scope && row.scope != nullptr)
        text = std::string(row.scope) + ": " + text;
    put_lines(text, left, std::string(23, ' '));
}

struct CommandHelp {
    const char* name;
    const char* synopsis;  // after "qeb NAME "
    const char* summary;   // indented lines
    const char* options;   // keys of OPTION_ROWS, space-separated
};

const CommandHelp COMMAND_HELP[] = {
    {"pack",
     "[-m 1|2] [-k KEY] [-l fast|best|max] [--fit SIZE] [-j N] [-o OUT | -c] [-f]\n[-q] [FILE]",
     "pack FILE into FILE.pck; without FILE, standard input to standard output\n",
     "mp kp lp fit jp o c f q"},
    {"unpack", "[-i OFF] [-k KEY] [-d HEX] [-m 1|2] [-o OUT | -c] [-f] [-q|-v] [FILE]...",
     "unpack each FILE: NAME.pck to NAME, any other name to NAME.unp;\n"
     "without FILE (or with '-'), standard input to standard output\n",
     "i k d md o c f q v"},
    {"test", "[-i OFF] [-k KEY] [-d HEX] [-m 1|2] [--json] [-q|-v] FILE...",
     "decode and check both CRCs; write nothing\n", "i k d md json q v"},
    {"list", "[-i OFF] [--json] FILE...",
     "offset, method, sizes, ratio, scrambled and the checks before decoding\n", "i json"},
    {"info", "[-i OFF] FILE", "every header field, and the checks before decoding\n", "i"},
    {"scan", "[--verify] [-k KEY] [--json] [-q] IMAGE...",
     "every archive inside each IMAGE, with the command that unpacks it\n", "verify k json q"},
    {"extract",
     "[-C DIR] [-k KEY[,KEY...]] [--find-keys] [-j N] [-r] [--max-depth N]\n"
     "[--max-output SIZE] [--max-files N] [-f|-n] [--json] [-q|-v] IMAGE...",
     "unpack every archive inside each IMAGE into DIR as OFFSET.unp\n"
     "(default DIR: IMAGE's file name + \".extracted\")\n",
     "C kx find-keys jx r max-depth max-output max-files fx n json q v"},
    {"findkey", "[-i OFF] [-d HEX] [-m 1|2] [--json] [-q] FILE",
     "every key under which a scrambled archive unpacks\n", "i d md json q"},
    // Two forms of one command: its help shows both, with the first one's options.
    {"replace",
     "IMAGE -i OFF [-m 1|2] [-k KEY] [-l LEVEL] [--slot SIZE] [--pad zero|HEX]\n"
     "[--undo UNDOFILE] [--dry-run] [--json] [-q] FILE",
     "pack FILE into the slot of the archive at OFF, in place, with an undo file\n",
     "ir mr kr lr slot pad undo dry-run restore json q"},
    {"replace", "--restore UNDOFILE [--json] [-q]", "put back the bytes a replace changed\n", ""},
};

const char SIZES_NOTE[] =
    "Sizes: packed is the packed data alone, archive adds the 18-byte header.\n";

const char EXIT_NOTE[] =
    "FILE '-' is standard input. Exit codes: 0 success, 1 failure, 2 bad command line;\n"
    "scan: 0 found, 1 none found, 2 error.\n";

const char COMMANDS[] = "pack, unpack, test, list, info, scan, extract, findkey or replace";

void print_global_help()
{
    std::fputs("Usage: qeb COMMAND [OPTION]... FILE...\n\n", stdout);
    for (const CommandHelp& c : COMMAND_HELP) {
        put_lines(c.synopsis,
                  std::string("  ") + c.name + std::string(8 - std::strlen(c.name), ' '),
                  std::string(10, ' '));
        put_lines(c.summary, std::string(10, ' '), std::string(10, ' '));
    }
    std::fputs("\n", stdout);
    for (const OptionRow& row : OPTION_ROWS)
        if (row.global)
            put_option(row, true);
    std::fputs("\n'qeb COMMAND --help' or 'qeb help COMMAND': one command's options.\n", stdout);
    std::fputs(SIZES_NOTE, stdout);
    std::fputs(EXIT_NOTE, stdout);
}

void print_command_help(const CommandHelp& c)
{
    std::string head = std::string("Usage: qeb ") + c.name + " ";
    const CommandHelp* const end = std::end(COMMAND_HELP);
    const CommandHelp* last = &c;
    for (; last + 1 != end && std::strcmp(last[1].name, c.name) == 0; ++last) {
    }
    for (const CommandHelp* form = &c; form <= last; ++form) {
        put_lines(form->synopsis, head, std::string(head.size(), ' '));
        head = std::string(head.size() - std::strlen(c.name) - 5, ' ') + "qeb " + c.name + " ";
    }
    std::fputs("\n", stdout);
    for (const CommandHelp* form = &c; form <= last; ++form)
        put_lines(form->summary, "  ", "  ");
    std::fputs("\n", stdout);
    std::string keys = std::string(c.options) + " h";
    for (size_t at = 0; at < keys.size();) {
        size_t end_of_key = keys.find(' ', at);
        if (end_of_key == std::string::npos)
            end_of_key = keys.size();
        put_option(*option_row(keys.substr(at, end_of_key - at)), false);
        at = end_of_key + 1;
    }
    std::fputs("\n", stdout);
    std::fputs(SIZES_NOTE, stdout);
    const std::string name = c.name;
    if (name == "scan")
        std::fputs("Exit codes: 0 found, 1 none found, 2 error.\n", stdout);
    else
        std::printf("%sExit codes: 0 success, 1 failure, 2 bad command line.\n",
                    name == "extract" || name == "replace" ? "" : "FILE '-' is standard input. ");
}

const CommandHelp* command_help(const std::string& name)
{
    for (const CommandHelp& c : COMMAND_HELP)
        if (name == c.name)
            return &c;
    return nullptr;
}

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
        const CommandHelp* help = command_help(argv[2]);
        if (help == nullptr || argc > 3)
            return usage_error(argc > 3 ? "help takes one COMMAND"
                                        : "unknown command '" + std::string(argv[2]) + "' (" +
                                              COMMANDS + ")");
        print_command_help(*help);
        return EXIT_OK;
    }
    if (command == "-V" || command == "--version") {
        std::printf("qeb %s\n", QEB_VERSION);
        return EXIT_OK;
    }
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            const CommandHelp* help = command_help(command);
            if (help == nullptr)
                return usage_error("unknown command '" + command + "' (" + COMMANDS + ")");
            print_command_help(*help);
            return EXIT_OK;
        }
    if (command_help(command) != nullptr)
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
