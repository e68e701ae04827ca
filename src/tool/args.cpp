#include "tool/args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qeb {

namespace {

const OptionSpec* find_short(const std::vector<OptionSpec>& specs, char letter)
{
    for (const OptionSpec& s : specs)
        if (s.letter != 0 && s.letter == letter)
            return &s;
    return nullptr;
}

const OptionSpec* find_long(const std::vector<OptionSpec>& specs, const std::string& name)
{
    for (const OptionSpec& s : specs)
        if (!s.long_name.empty() && name == s.long_name)
            return &s;
    return nullptr;
}

bool all_digits(const std::string& text, bool hex)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                  : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    return true;
}

}  // namespace

bool parse_args(int argc, char** argv, int first, const std::vector<OptionSpec>& specs,
                ParsedArgs* out, std::string* error)
{
    bool options_done = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            out->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg[1] == '-') {
            size_t eq = arg.find('=');
            std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionSpec* spec = find_long(specs, name);
            if (spec == nullptr) {
                *error = "unknown option '--" + name + "'";
                return false;
            }
            ParsedOption o{spec->id, "", "--" + name};
            if (!spec->takes_value) {
                if (eq != std::string::npos) {
                    *error = "option '--" + name + "' takes no value";
                    return false;
                }
            } else if (eq != std::string::npos) {
                o.value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                o.value = argv[++i];
            } else {
                *error = "option '--" + name + "' needs a value";
                return false;
            }
            out->options.push_back(o);
            continue;
        }
        // Short letters, bundled; one that takes a value takes the rest.
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* spec = find_short(specs, arg[k]);
            if (spec == nullptr) {
                *error = std::string("unknown option '-") + arg[k] + "'";
                return false;
            }
            ParsedOption o{spec->id, "", std::string("-") + arg[k]};
            if (spec->takes_value) {
                if (k + 1 < arg.size()) {
                    o.value = arg.substr(k + 1);
                } else if (i + 1 < argc) {
                    o.value = argv[++i];
                } else {
                    *error = "option '" + o.spelling + "' needs a value";
                    return false;
                }
                out->options.push_back(o);
                break;
            }
            out->options.push_back(o);
        }
    }
    return true;
}

bool parse_hex(const std::string& text, uint64_t max, uint64_t* value)
{
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (!all_digits(digits, true) || digits.size() > 16)
        return false;
    uint64_t v = std::strtoull(digits.c_str(), nullptr, 16);
    if (v > max)
        return false;
    *value = v;
    return true;
}

bool parse_decimal(const std::string& text, uint64_t min, uint64_t max, uint64_t* value)
{
    if (!all_digits(text, false) || text.size() > 19)
        return false;
    uint64_t v = std::strtoull(text.c_str(), nullptr, 10);
    if (v < min || v > max)
        return false;
    *value = v;
    return true;
}

bool parse_size(const std::string& text, uint64_t* value)
{
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    uint64_t number = 0;
    if (!parse_decimal(text.substr(0, digits), 0, UINT64_MAX, &number))
        return false;
    std::string unit = text.substr(digits);
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int shift = -1;
    const char* const units[] = {"", "K", "M", "G", "T"};
    for (int u = 0; u < 5; ++u)
        if (unit == units[u] || (u > 0 && (unit == std::string(units[u]) + "B" ||
                                           unit == std::string(units[u]) + "IB")))
            shift = 10 * u;
    if (shift < 0 || (shift > 0 && number > (UINT64_MAX >> shift)))
        return false;
    *value = number << shift;
    return true;
}

}  // namespace qeb
