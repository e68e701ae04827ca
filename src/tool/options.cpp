#include "tool/options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "archive/header.h"
#include "tool/args.h"
#include "tool/common.h"
#include "tool/packing.h"

namespace qeb {

namespace {

// Where an option's value goes, and which of a command's parts holds it.
enum Target {
    NONE,  // help only: the parser never takes it
    OFFSET,
    KEY,
    HISTORY,
    METHOD,
    PACK_KEY,
    PACK_METHOD,
    LEVEL,
    FIT,
    PACK_JOBS,
    OUTPUT,
    TO_STDOUT,
    FORCE,
    QUIET,
    VERBOSE,
    JSON,
    VERIFY,
    DIRECTORY,
    KEYS,
    FIND_KEYS,
    SKIP_EXISTING,
    JOBS,
    RECURSIVE,
    MAX_DEPTH,
    MAX_OUTPUT,
    MAX_FILES,
    SLOT,
    PAD,
    UNDO,
    DRY_RUN,
    RESTORE,
};

// One row per option. A command's help shows the rows its keys name, in
// that order; the global help shows those marked global, with their scope.
struct OptionRow {
    const char* key;
    bool global;
    const char* flags;
    const char* scope;  // the commands it is for, in the global help; nullptr: many
    const char* text;   // continuation lines are indented by the printer
    Target to;          // what the parser does with it
};

const OptionRow OPTION_ROWS[] = {
    {"i", true, "-i, --offset HEX", nullptr,
     "the archive's offset in FILE (default 0); a bare number\nis hex: 1F and 0x1F are the same",
     OFFSET},
    {"ir", false, "-i, --offset HEX", nullptr,
     "the old archive's offset in IMAGE; a bare number is\nhex: 1F and 0x1F are the same", OFFSET},
    {"k", true, "-k, --key HEX", nullptr, "key of scrambled archives, 1 to FFFF", KEY},
    {"kx", false, "-k, --key HEX[,HEX...]", nullptr,
     "keys of scrambled archives, 1 to FFFF, each tried in turn\n(-k may be repeated)", KEYS},
    {"kp", false, "-k, --key HEX", nullptr, "scramble the literals with this key, 1 to FFFF",
     PACK_KEY},
    {"kr", false, "-k, --key HEX", nullptr,
     "the scrambled slot's key (default: found, as findkey\ndoes)", PACK_KEY},
    {"d", true, "-d, --history HEX", nullptr, "history size, 400 to FFFF (capped by -m)", HISTORY},
    {"m", true, "-m, --method 1|2", nullptr,
     "pack: the method (default 1); unpack, test: the\nconfigured method that caps the history "
     "(1: 8000, 2: 1000)",
     NONE},
    {"mp", false, "-m, --method 1|2", nullptr, "the method (default 1)", PACK_METHOD},
    {"mr", false, "-m, --method 1|2", nullptr, "the method (default: the old archive's)",
     PACK_METHOD},
    {"md", false, "-m, --method 1|2", nullptr,
     "the configured method that caps the history\n(1: 8000, 2: 1000)", METHOD},
    {"l", true, "-l, --level fast|best|max", nullptr,
     "pack: greedy, smaller (default) or smallest;\nwith --fit and replace: the first level tried "
     "(default fast)",
     NONE},
    {"lp", false, "-l, --level fast|best|max", nullptr,
     "greedy, smaller (default) or smallest; with\n--fit: the first level tried (default fast)",
     LEVEL},
    {"lr", false, "-l, --level fast|best|max", nullptr, "the first level tried (default fast)",
     LEVEL},
    {"fit", true, "    --fit SIZE", "pack",
     "the fastest level whose archive holds at most SIZE\nbytes, header included (K, M)", FIT},
    {"o", true, "-o, --output OUT", nullptr, "output file ('-': standard output)", OUTPUT},
    {"c", true, "-c, --stdout", nullptr, "write to standard output", TO_STDOUT},
    {"f", true, "-f, --force", nullptr, "overwrite existing files; write binary to a terminal",
     FORCE},
    {"fx", false, "-f, --force", nullptr,
     "replace existing files (a link itself, never its target)", FORCE},
    {"q", true, "-q, --quiet", nullptr, "no summary lines", QUIET},
    {"v", true, "-v, --verbose", nullptr, "more summary lines", VERBOSE},
    {"json", true, "    --json", nullptr, "one JSON object per line on standard output", JSON},
    {"verify", true, "    --verify", "scan", "decode every archive found and say how that went",
     VERIFY},
    {"C", true, "-C, --directory DIR", "extract", "where to put the files", DIRECTORY},
    {"j", true, "-j, --jobs N", nullptr,
     "extract: archives unpacked at once; pack: threads, the\nsame archive for any N above 1 "
     "(default: the cores)",
     NONE},
    {"jp", false, "-j, --jobs N", nullptr,
     "threads (default: the cores); above 1 the same archive\nfor any N, -j 1 the one-thread "
     "packer",
     PACK_JOBS},
    {"jx", false, "-j, --jobs N", nullptr, "archives unpacked at once (default: the cores)", JOBS},
    {"r", true, "-r, --recursive", "extract", "also what is inside what was extracted", RECURSIVE},
    {"max-depth", true, "    --max-depth N", "extract -r", "levels below the image (default 8)",
     MAX_DEPTH},
    {"max-output", true, "    --max-output SIZE", "extract",
     "what one run may write (K, M, G, T; default\nthe smaller of 64G and the free space less a "
     "margin)",
     MAX_OUTPUT},
    {"find-keys", true, "    --find-keys", "extract",
     "find the key of each scrambled archive that no -k\nkey unpacks (taken only when it stands "
     "out)",
     FIND_KEYS},
    {"n", true, "-n, --skip-existing", "extract", "keep files already there and count them as kept",
     SKIP_EXISTING},
    {"max-files", true, "    --max-files N", "extract",
     "files and folders one run may make (default 1000000)", MAX_FILES},
    {"slot", true, "    --slot SIZE", "replace",
     "the room at OFF, when more than the old archive's", SLOT},
    {"pad", true, "    --pad zero|HEX", "replace", "fill the rest of the slot with this byte", PAD},
    {"undo", true, "    --undo UNDOFILE", "replace", "the undo file (default IMAGE.0xOFF.undo)",
     UNDO},
    {"dry-run", true, "    --dry-run", "replace", "say what would be written; write nothing",
     DRY_RUN},
    {"restore", true, "    --restore UNDOFILE", "replace", "put the old bytes back", RESTORE},
    {"V", true, "-V, --version", nullptr, "the version", NONE},
    {"h", true, "-h, --help", nullptr, "this text", NONE},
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

// How many operands a command takes, as its synopsis ends.
enum Operands {
    ONE,           // FILE
    SOME,          // FILE...
    ONE_OR_STDIN,  // [FILE]: none is standard input, unless that is a terminal
    ANY_OR_STDIN,  // [FILE]...
    OWN,           // the command counts them
};

struct CommandHelp {
    const char* name;
    const char* synopsis;  // after "qeb NAME "
    const char* summary;   // indented lines
    const char* options;   // keys of OPTION_ROWS, space-separated
    Operands operands;
    const char* operand;  // the name the messages give it; nullptr for OWN
};

const CommandHelp COMMAND_HELP[] = {
    {"pack",
     "[-m 1|2] [-k KEY] [-l fast|best|max] [--fit SIZE] [-j N] [-o OUT | -c] [-f]\n[-q] [FILE]",
     "pack FILE into FILE.pck; without FILE, standard input to standard output\n",
     "mp kp lp fit jp o c f q", ONE_OR_STDIN, "FILE"},
    {"unpack", "[-i OFF] [-k KEY] [-d HEX] [-m 1|2] [-o OUT | -c] [-f] [-q|-v] [FILE]...",
     "unpack each FILE: NAME.pck to NAME, any other name to NAME.unp;\n"
     "without FILE (or with '-'), standard input to standard output\n",
     "i k d md o c f q v", ANY_OR_STDIN, "FILE"},
    {"test", "[-i OFF] [-k KEY] [-d HEX] [-m 1|2] [--json] [-q|-v] FILE...",
     "decode and check both CRCs; write nothing\n", "i k d md json q v", SOME, "FILE"},
    {"list", "[-i OFF] [--json] FILE...",
     "offset, method, sizes, ratio, scrambled and the checks before decoding\n", "i json", SOME,
     "FILE"},
    {"info", "[-i OFF] FILE", "every header field, and the checks before decoding\n", "i", ONE,
     "FILE"},
    {"scan", "[--verify] [-k KEY] [--json] [-q] IMAGE...",
     "every archive inside each IMAGE, with the command that unpacks it\n", "verify k json q", SOME,
     "IMAGE"},
    {"extract",
     "[-C DIR] [-k KEY[,KEY...]] [--find-keys] [-j N] [-r] [--max-depth N]\n"
     "[--max-output SIZE] [--max-files N] [-f|-n] [--json] [-q|-v] IMAGE...",
     "unpack every archive inside each IMAGE into DIR as OFFSET.unp\n"
     "(default DIR: IMAGE's file name + \".extracted\")\n",
     "C kx find-keys jx r max-depth max-output max-files fx n json q v", SOME, "IMAGE"},
    {"findkey", "[-i OFF] [-d HEX] [-m 1|2] [--json] [-q] FILE",
     "every key under which a scrambled archive unpacks\n", "i d md json q", ONE, "FILE"},
    // Two forms of one command: its help shows both, with the first one's options.
    {"replace",
     "IMAGE -i OFF [-m 1|2] [-k KEY] [-l LEVEL] [--slot SIZE] [--pad zero|HEX]\n"
     "[--undo UNDOFILE] [--dry-run] [--json] [-q] FILE",
     "pack FILE into the slot of the archive at OFF, in place, with an undo file\n",
     "ir mr kr lr slot pad undo dry-run restore json q", OWN, nullptr},
    {"replace", "--restore UNDOFILE [--json] [-q]", "put back the bytes a replace changed\n", "",
     OWN, nullptr},
};

const char SIZES_NOTE[] =
    "Sizes: packed is the packed data alone, archive adds the 18-byte header.\n";

const char EXIT_NOTE[] =
    "FILE '-' is standard input. Exit codes: 0 success, 1 failure, 2 bad command line;\n"
    "scan: 0 found, 1 none found, 2 error.\n";

const CommandHelp* command_help(const std::string& name)
{
    for (const CommandHelp& c : COMMAND_HELP)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The rows a command's keys name, in their order.
std::vector<const OptionRow*> rows_of(const CommandHelp& c)
{
    std::vector<const OptionRow*> rows;
    const std::string keys = c.options;
    for (size_t at = 0; at < keys.size();) {
        const size_t end = std::min(keys.find(' ', at), keys.size());
        rows.push_back(option_row(keys.substr(at, end - at)));
        at = end + 1;
    }
    return rows;
}

// The short letter, the long name and whether a value follows, read from
// the flags the help shows: "-i, --offset HEX", "    --json".
OptionSpec spec_of(const OptionRow& row)
{
    const std::string flags = row.flags;
    OptionSpec spec{};
    spec.id = static_cast<int>(&row - OPTION_ROWS);
    if (flags[0] == '-' && flags[1] != '-')
        spec.letter = flags[1];
    const size_t name = flags.find("--") + 2, space = flags.find(' ', name);
    spec.long_name = flags.substr(name, space == std::string::npos ? space : space - name);
    spec.takes_value = space != std::string::npos;
    return spec;
}

// Whether the command's options have the part that holds the value.
bool has_part(Target to, const OptionParts& p)
{
    switch (to) {
        case OFFSET:
        case KEY:
        case HISTORY:
        case METHOD:
            return p.decode != nullptr;
        case PACK_KEY:
        case PACK_METHOD:
        case LEVEL:
        case FIT:
        case PACK_JOBS:
            return p.pack != nullptr;
        case OUTPUT:
        case TO_STDOUT:
        case FORCE:
            return p.output != nullptr;
        case QUIET:
        case VERBOSE:
        case JSON:
            return p.report != nullptr;
        case VERIFY:
            return p.scan != nullptr;
        case DIRECTORY:
        case KEYS:
        case FIND_KEYS:
        case SKIP_EXISTING:
        case JOBS:
        case RECURSIVE:
        case MAX_DEPTH:
        case MAX_OUTPUT:
        case MAX_FILES:
            return p.extract != nullptr;
        case SLOT:
        case PAD:
        case UNDO:
        case DRY_RUN:
        case RESTORE:
            return p.replace != nullptr;
        case NONE:
            break;
    }
    return false;
}

// -k KEY, or KEY,KEY,...: each added once, in the order given.
bool take_keys(const std::string& text, std::vector<uint16_t>* keys, std::string* error)
{
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        const std::string one =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        uint64_t v = 0;
        if (!parse_hex(one, 0xFFFF, &v) || v == 0) {
            *error = "the key must be a hex number from 1 to FFFF, not '" + one + "'";
            return false;
        }
        if (std::find(keys->begin(), keys->end(), v) == keys->end())
            keys->push_back(static_cast<uint16_t>(v));
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Stores one option's value; the message for a bad one, else empty.
std::string take(Target to, const std::string& value, const OptionParts& p)
{
    const std::string bad = "'" + value + "'";
    uint64_t v = 0;
    std::string error;
    switch (to) {
        case OFFSET:
            if (!parse_hex(value, UINT64_MAX, &p.decode->offset))
                return "the offset must be a hex number (1F or 0x1F), not " + bad;
            p.decode->offset_given = true;
            break;
        case KEY:
        case PACK_KEY:
            if (!parse_hex(value, 0xFFFF, &v) || v == 0)
                return "the key must be a hex number from 1 to FFFF, not " + bad;
            (to == KEY ? p.decode->settings.lit_key : p.pack->pack.key) = static_cast<uint16_t>(v);
            break;
        case HISTORY:
            if (!parse_hex(value, 0xFFFF, &v) || v < MIN_HISTORY_LEN)
                return "the history must be a hex number from 400 to FFFF, not " + bad;
            p.decode->settings.history_len = static_cast<uint16_t>(v);
            break;
        case METHOD:
        case PACK_METHOD:
            if (value != "1" && value != "2")
                return "the method must be 1 or 2, not " + bad;
            (to == METHOD ? p.decode->settings.stream_method : p.pack->pack.method) =
                static_cast<uint32_t>(value[0] - '0');
            if (to == PACK_METHOD)
                p.pack->method_given = true;
            break;
        case LEVEL:
            if (!parse_level(value, &p.pack->pack.level))
                return "the level must be fast, best or max, not " + bad;
            p.pack->level_given = true;
            break;
        case FIT:
            if (!parse_size(value, &p.pack->fit_size))
                return "--fit takes a byte count (K or M for 1024 or 1048576), not " + bad;
            p.pack->fit = true;
            break;
        case OUTPUT:
            p.output->output = value;
            break;
        case TO_STDOUT:
            p.output->to_stdout = true;
            break;
        case FORCE:
            p.output->force = true;
            break;
        case QUIET:
            p.report->quiet = true;
            break;
        case VERBOSE:
            p.report->verbose = true;
            break;
        case JSON:
            p.report->json = true;
            break;
        case VERIFY:
            p.scan->verify = true;
            break;
        case DIRECTORY:
            if (value.empty())
                return "-C needs a folder name";
            p.extract->dir = value;
            break;
        case KEYS:
            if (!take_keys(value, &p.extract->keys, &error))
                return error;
            break;
        case FIND_KEYS:
            p.extract->find_keys = true;
            break;
        case SKIP_EXISTING:
            p.extract->skip_existing = true;
            break;
        case JOBS:
        case PACK_JOBS:
            if (!parse_decimal(value, 1, 1024, &v))
                return "the jobs must be a number from 1 to 1024, not " + bad;
            (to == JOBS ? p.extract->jobs : p.pack->pack.threads) = static_cast<unsigned>(v);
            break;
        case RECURSIVE:
            p.extract->recursive = true;
            break;
        case MAX_DEPTH:
            if (!parse_decimal(value, 1, 64, &v))
                return "the depth must be a number from 1 to 64, not " + bad;
            p.extract->max_depth = static_cast<unsigned>(v);
            break;
        case MAX_OUTPUT:
            if (!parse_size(value, &p.extract->max_output))
                return "the size must be a number with K, M, G or T, not " + bad;
            p.extract->max_output_given = true;
            break;
        case MAX_FILES:
            if (!parse_decimal(value, 1, UINT64_MAX, &p.extract->max_files))
                return "the files must be a number from 1 on, not " + bad;
            break;
        case SLOT:
            if (!parse_size(value, &p.replace->slot) || p.replace->slot < HEADER_LEN)
                return "--slot takes a byte count of at least 18 (K or M for 1024 or 1048576), "
                       "not " +
                       bad;
            break;
        case PAD:
            if (value != "zero" && !parse_hex(value, 0xFF, &v))
                return "--pad takes zero or a hex byte value, not " + bad;
            p.replace->pad = true;
            p.replace->pad_byte = static_cast<uint8_t>(v);
            break;
        case UNDO:
            p.replace->undo = value;
            break;
        case DRY_RUN:
            p.replace->dry_run = true;
            break;
        case RESTORE:
            p.replace->restore = value;
            break;
        case NONE:
            break;
    }
    return "";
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
    for (const OptionRow* row : rows_of(c))
        put_option(*row, false);
    put_option(*option_row("h"), false);
    std::fputs("\n", stdout);
    std::fputs(SIZES_NOTE, stdout);
    const std::string name = c.name;
    if (name == "scan")
        std::fputs("Exit codes: 0 found, 1 none found, 2 error.\n", stdout);
    else
        std::printf("%sExit codes: 0 success, 1 failure, 2 bad command line.\n",
                    name == "extract" || name == "replace" ? "" : "FILE '-' is standard input. ");
}

// Whether the operands are as many as the command takes; none stands
// for standard input where it may.
bool operands_fit(const CommandHelp& c, std::vector<std::string>* operands)
{
    if (c.operands == OWN)
        return true;
    const std::string name = c.name, operand = c.operand;
    const std::string needs = name + " needs " + (operand[0] == 'I' ? "an " : "a ") + operand;
    if (operands->empty()) {
        if (c.operands == ONE || c.operands == SOME) {
            usage_error(needs);
            return false;
        }
        // As gzip: a pipe in, standard output out.
        if (stdin_is_terminal()) {
            usage_error(needs + " (standard input is a terminal)");
            return false;
        }
        operands->emplace_back(1, '-');
    }
    if (operands->size() > 1 && (c.operands == ONE || c.operands == ONE_OR_STDIN)) {
        usage_error(name + " takes one " + operand + " (also got '" + (*operands)[1] + "')");
        return false;
    }
    return true;
}

}  // namespace

bool parse_command(const char* command, int argc, char** argv, const OptionParts& parts)
{
    const CommandHelp* help = command_help(command);
    std::vector<OptionSpec> specs;
    for (const OptionRow* row : rows_of(*help)) {
        // A command's help lists only options its struct has a place for.
        if (!has_part(row->to, parts)) {
            say(std::string("internal error: ") + command + " has no place for " + row->flags);
            return false;
        }
        specs.push_back(spec_of(*row));
    }
    ParsedArgs args;
    std::string error;
    if (!parse_args(argc, argv, 2, specs, &args, &error)) {
        usage_error(error);
        return false;
    }
    for (const ParsedOption& o : args.options) {
        error = take(OPTION_ROWS[o.id].to, o.value, parts);
        if (!error.empty()) {
            usage_error(error);
            return false;
        }
    }
    // -f against -n is told before the operands are counted, -c against -o after.
    const OutputOptions* out = parts.output;
    if (parts.extract != nullptr && parts.extract->skip_existing && out != nullptr && out->force) {
        usage_error("-f replaces existing files and -n keeps them: give one");
        return false;
    }
    std::vector<std::string>& operands = parts.operands->operands;
    operands = std::move(args.operands);
    if (!operands_fit(*help, &operands))
        return false;
    if (OutputOptions* o = parts.output) {
        if (o->to_stdout && !o->output.empty()) {
            usage_error("-c and -o exclude each other");
            return false;
        }
        if (o->output == "-") {
            o->to_stdout = true;
            o->output.clear();
        }
    }
    return true;
}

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

bool print_command_help(const std::string& command)
{
    const CommandHelp* help = command_help(command);
    if (help != nullptr)
        print_command_help(*help);
    return help != nullptr;
}

bool is_command(const std::string& command)
{
    return command_help(command) != nullptr;
}

}  // namespace qeb
