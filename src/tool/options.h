// Each qeb command's options, typed, filled by one parser from the same
// table its --help is printed from, so that what a command takes and what
// it says it takes cannot differ.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "archive/format.h"
#include "pack/pack.h"

namespace qeb {

// -i, -k, -d, -m: where the archive is and how to decode it.
struct DecodeOptions {
    uint64_t offset = 0;
    bool offset_given = false;
    UnpackSettings settings;
};

// -o, -c, -f.
struct OutputOptions {
    std::string output;
    bool to_stdout = false;
    bool force = false;
};

// --json, -q, -v.
struct ReportOptions {
    bool json = false;
    bool quiet = false;
    bool verbose = false;
};

// -m, -k, -l and --fit of the commands that pack.
struct PackChoice {
    PackOptions pack;
    bool method_given = false;
    bool level_given = false;
    bool fit = false;
    uint64_t fit_size = 0;
};

struct ScanChoice {
    bool verify = false;
};

struct ExtractChoice {
    std::string dir;             // -C; empty: beside the image
    std::vector<uint16_t> keys;  // -k, each once in the order given; scrambled archives take these
    bool find_keys = false;
    bool skip_existing = false;
    unsigned jobs = 0;  // 0: the cores
    bool recursive = false;
    unsigned max_depth = 8;
    uint64_t max_output = 0;
    bool max_output_given = false;
    uint64_t max_files = 1'000'000;
};

struct ReplaceChoice {
    uint64_t slot = 0;  // 0: the old archive's
    bool pad = false;
    uint8_t pad_byte = 0;
    std::string undo;
    bool dry_run = false;
    std::string restore;
};

struct Operands {
    std::vector<std::string> operands;  // "-" is one
};

struct PackArgs : PackChoice, OutputOptions, ReportOptions, Operands {
    static constexpr const char* NAME = "pack";
    PackArgs()
    {
        pack.threads = 0;  // one per core
    }
};
struct UnpackArgs : DecodeOptions, OutputOptions, ReportOptions, Operands {
    static constexpr const char* NAME = "unpack";
};
struct TestArgs : DecodeOptions, ReportOptions, Operands {
    static constexpr const char* NAME = "test";
};
struct ListArgs : DecodeOptions, ReportOptions, Operands {
    static constexpr const char* NAME = "list";
};
struct InfoArgs : DecodeOptions, Operands {
    static constexpr const char* NAME = "info";
};
struct ScanArgs : DecodeOptions, ScanChoice, ReportOptions, Operands {
    static constexpr const char* NAME = "scan";
};
struct ExtractArgs : DecodeOptions, ExtractChoice, OutputOptions, ReportOptions, Operands {
    static constexpr const char* NAME = "extract";
};
struct FindkeyArgs : DecodeOptions, ReportOptions, Operands {
    static constexpr const char* NAME = "findkey";
};
struct ReplaceArgs : DecodeOptions, PackChoice, ReplaceChoice, ReportOptions, Operands {
    static constexpr const char* NAME = "replace";
    ReplaceArgs()
    {
        pack.level = PACK_FAST;
    }
};

// The parts of one command's options; the parts it lacks are null.
struct OptionParts {
    DecodeOptions* decode = nullptr;
    OutputOptions* output = nullptr;
    ReportOptions* report = nullptr;
    PackChoice* pack = nullptr;
    ScanChoice* scan = nullptr;
    ExtractChoice* extract = nullptr;
    ReplaceChoice* replace = nullptr;
    Operands* operands = nullptr;
};

// Fills the parts from argv[2..argc) with the options the command's help
// lists. False, having said why, on a bad command line.
bool parse_command(const char* command, int argc, char** argv, const OptionParts& parts);

// The part of args that is a Part, or null.
template <class Part, class Args>
Part* part_of(Args* args)
{
    if constexpr (std::is_base_of_v<Part, Args>)
        return args;
    else
        return nullptr;
}

template <class Args>
bool parse_command(int argc, char** argv, Args* args)
{
    const OptionParts parts = {part_of<DecodeOptions>(args), part_of<OutputOptions>(args),
                               part_of<ReportOptions>(args), part_of<PackChoice>(args),
                               part_of<ScanChoice>(args),    part_of<ExtractChoice>(args),
                               part_of<ReplaceChoice>(args), args};
    return parse_command(Args::NAME, argc, argv, parts);
}

// The help texts, printed from the same table.
void print_global_help();
bool print_command_help(const std::string& command);  // false: no such command
bool is_command(const std::string& command);

}  // namespace qeb
