#include "cli/console.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include "io/platform.h"
#endif

namespace qeb {

#ifdef _WIN32

// Fails, and so changes nothing, when standard output is not a console.
void set_console_attribute(uint16_t attribute)
{
    std::fflush(stdout);
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

#else

// ANSI numbers colours red 1, green 2, blue 4: the attribute's bits reversed.
static const char* ansi_sequence(uint16_t attribute)
{
    static const char* const dark[8] = {"\033[30m", "\033[34m", "\033[32m", "\033[36m",
                                        "\033[31m", "\033[35m", "\033[33m", "\033[0m"};
    static const char* const bright[8] = {"\033[90m", "\033[94m", "\033[92m", "\033[96m",
                                          "\033[91m", "\033[95m", "\033[93m", "\033[97m"};
    return (attribute & 8) ? bright[attribute & 7] : dark[attribute & 7];
}

void set_console_attribute(uint16_t attribute)
{
    std::fflush(stdout);
    static const bool to_terminal = is_terminal(1);
    if (to_terminal) {
        std::fputs(ansi_sequence(attribute), stdout);
        std::fflush(stdout);
    }
}

#endif

void print_in(uint16_t attribute, const char* text)
{
    set_console_attribute(attribute);
    std::fputs(text, stdout);
    set_console_attribute(ATTR_NORMAL);
}

}  // namespace qeb
