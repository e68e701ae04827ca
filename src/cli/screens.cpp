#include "cli/screens.h"

#include <cstdio>

#include "cli/console.h"

namespace qeb {

static const char RULE[] = "-----------------------------------------------------------\n";

static void say(const char* text)
{
    std::fputs(text, stdout);
}

void print_banner()
{
    say("\n");
    say(RULE);
    set_console_attribute(ATTR_CYAN);
    say("                QEB_dravlet " QEB_BANNER_VERSION " - QEB unpacker\n");
    set_console_attribute(ATTR_NORMAL);
    say(RULE);
}

void print_usage_screen()
{
    set_console_attribute(ATTR_GREY);
    say("   Compression type: Huffman + LZ77\n");
    say("   Unpacks QEB archives: an 18-byte header, CRC-16 checks\n");
    say("   and an LZ77 bit stream in one of two methods:\n");
    say("   1 with Huffman tables per chunk, 2 with fixed codes.\n");
    say("   Scrambled archives unpack with their key (-k).\n\n");
    set_console_attribute(ATTR_WHITE);
    say(" Info:\n");
    say(" This program is only an");
    set_console_attribute(ATTR_RED);
    say(" QEB decompressor.\n\n");
    set_console_attribute(ATTR_WHITE);
    say(" Usage: ");
    set_console_attribute(ATTR_GREEN);
    say("QEB_dravlet.exe [inputfile]\n\n");
    set_console_attribute(ATTR_WHITE);
    say(" The input file may have no extension, but it must not\n");
    say(" contain spaces. If the file name contains a space,\n");
    say(" enclose the name in quotation marks. The unpacked file\n");
    say(" will have the *.unp extension.\n\n");
    set_console_attribute(ATTR_WHITE);
    say(" Example:");
    set_console_attribute(ATTR_GREEN);
    say("  QEB_Dravlet.exe filename.bin\n");
    say("           QEB_Dravlet.exe filename\n");
    say("           QEB_Dravlet.exe \"file name\"\n\n");
    set_console_attribute(ATTR_NORMAL);
    say(RULE);
    say("\n");
    set_console_attribute(ATTR_YELLOW);
    say("        Press Enter to exit...");
    set_console_attribute(ATTR_NORMAL);
    std::getchar();
}

}  // namespace qeb
