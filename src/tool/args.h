// The qeb command line: options in the usual forms (-k 1234, -k1234, -fq,
// --key 1234, --key=1234, -- to end them), anywhere among the operands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qeb {

struct OptionSpec {
    int id;                 // returned with the option
    char letter;            // the short form; 0 for none
    std::string long_name;  // without the dashes; empty for none
    bool takes_value;
};

struct ParsedOption {
    int id;
    std::string value;
    std::string spelling;  // as written, for messages
};

struct ParsedArgs {
    std::vector<ParsedOption> options;
    std::vector<std::string> operands;  // "-" stays an operand
};

// Parses argv[first..argc). False with *error on an unknown option or a
// missing or unwanted value.
bool parse_args(int argc, char** argv, int first, const std::vector<OptionSpec>& specs,
                ParsedArgs* out, std::string* error);

// Hexadecimal, with or without 0x; false when not a number or above max.
bool parse_hex(const std::string& text, uint64_t max, uint64_t* value);

// Decimal, within [min, max].
bool parse_decimal(const std::string& text, uint64_t min, uint64_t max, uint64_t* value);

// A byte count: decimal with an optional K, M, G or T (powers of 1024; "KiB",
// "k" and "KB" mean the same).
bool parse_size(const std::string& text, uint64_t* value);

}  // namespace qeb
