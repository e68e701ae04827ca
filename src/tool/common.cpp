#include "tool/common.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "archive/header.h"
#include "front/end_of_run.h"
#include "io/platform.h"

namespace qeb {

namespace {

std::mutex stderr_lock;
bool progress_shown = false;  // a progress line stands on the terminal

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void clear_progress_locked()
{
    if (progress_shown) {
        std::fputs("\r\033[K", stderr);
        progress_shown = false;
    }
}

}  // namespace

void say(const std::string& text)
{
    std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_locked();
    std::fprintf(stderr, "qeb: %s\n", printable(text).c_str());
    std::fflush(stderr);
}

namespace {
std::string help_command = "qeb --help";
}

void point_help_to(const std::string& command)
{
    help_command = "qeb " + command + " --help";
}

int usage_error(const std::string& text)
{
    say(text + " (see '" + help_command + "')");
    return EXIT_USAGE;
}

int fail(const std::string& text)
{
    say(text);
    return EXIT_FAIL;
}

bool stderr_is_terminal()
{
    return is_terminal(2);
}

bool stdout_is_terminal()
{
    return is_terminal(1);
}

bool stdin_is_terminal()
{
    return is_terminal(0);
}

Progress::Progress(std::string label) : label_(std::move(label)), enabled_(stderr_is_terminal()) {}

Progress::~Progress()
{
    done();
}

void Progress::update(uint64_t done, uint64_t total, const std::string& extra)
{
    if (!enabled_)
        return;
    int64_t now = now_ms();
    if (now - last_ms_ < 200)
        return;
    last_ms_ = now;
    std::string line = "qeb: " + printable(label_);
    if (total != 0) {
        char pct[16];
        std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(100.0 * done / total));
        line +=
            std::string(": ") + pct + " (" + human_size(done) + " of " + human_size(total) + ")";
    }
    line += extra;
    std::lock_guard<std::mutex> hold(stderr_lock);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    progress_shown = true;
}

void Progress::done()
{
    if (!enabled_)
        return;
    std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_locked();
    std::fflush(stderr);
}

std::string human_size(uint64_t bytes)
{
    const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    char text[32];
    if (u == 0)
        std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    return text;
}

namespace {

// Length of the control character that starts at text[i]: 1 for C0 and DEL,
// 2 for a C1 control encoded in UTF-8 (terminals act on both), else 0.
size_t control_at(const std::string& text, size_t i)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c == 0xC2 && i + 1 < text.size()) {
        unsigned char next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

bool has_control(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (control_at(text, i) != 0)
            return true;
    return false;
}

void escape_byte(unsigned char c, std::string* out)
{
    const char* named = c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    *out += named != nullptr ? named : hex;
}

// Each byte of a control character as \t, \n, \r or \xHH; `special` bytes
// get a backslash before them; other bytes stay as they are.
std::string escape_controls(const std::string& text, const char* special = "")
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t n = control_at(text, i);
        if (n == 0) {
            if (std::strchr(special, text[i]) != nullptr)
                out += '\\';
            out += text[i++];
            continue;
        }
        for (size_t end = i + n; i < end; ++i)
            escape_byte(static_cast<unsigned char>(text[i]), &out);
    }
    return out;
}

}  // namespace

std::string printable(const std::string& text)
{
    return has_control(text) ? escape_controls(text) : text;
}

std::string archive_result_text(const InputSource& archive, UnpackResult result)
{
    uint8_t magic[3];
    if (result == RESULT_BAD_MAGIC && archive.len >= 3 && archive.len < HEADER_LEN &&
        read_source(archive, 0, magic, 3) && magic[0] == 'Q' && magic[1] == 'E' && magic[2] == 'B')
        return "truncated: the file ends inside the 18-byte header";
    return result_text(result);
}

std::string sizes_text(uint64_t unpacked, uint64_t packed)
{
    std::string text =
        "unpacked " + std::to_string(unpacked) + ", packed " + std::to_string(packed);
    if (unpacked != 0) {
        char pct[32];
        std::snprintf(pct, sizeof pct, " (%.1f%%)", 100.0 * static_cast<double>(packed) / unpacked);
        text += pct;
    }
    return text + ", archive " + std::to_string(HEADER_LEN + packed) + " bytes";
}

std::string shell_quote(const std::string& word)
{
    bool plain = !word.empty();
    for (char c : word)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-./:@%+=,", c)))
            plain = false;
    if (plain)
        return word;
    // With control characters, ANSI-C quoting keeps the line printable and
    // the shell reads the same bytes back.
    if (has_control(word))
        return "$'" + escape_controls(word, "'\\") + "'";
    std::string q = "'";
    for (char c : word) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool open_input(const std::string& name, uint64_t offset, InputUse use, uint64_t limit, Input* in,
                std::string* error)
{
    in->name = name;
    OpenStatus status = name == "-" ? open_input_fd(0, offset, use, limit, in)
                                    : open_input_path(name.c_str(), offset, use, limit, in);
    switch (status) {
        case OpenStatus::OPENED:
            return true;
        case OpenStatus::IS_DIRECTORY:
            *error = name + ": is a directory";
            break;
        case OpenStatus::NOT_POSITIONED:
            *error = name + ": not a file or device (an image is read by position)";
            break;
        case OpenStatus::CANNOT_OPEN:
        case OpenStatus::READ_ERROR:
            *error = name + ": " +
                     (in->error_number != 0 ? std::strerror(in->error_number) : "cannot be read");
            break;
    }
    return false;
}

void install_interrupt_cleanup()
{
    install_end_cleanup();
}

OutputRules tool_output_rules(bool force, const FileIdentity* inputs, size_t count)
{
    OutputRules rules;
    rules.links = LinkRule::REPLACE;
    rules.replace = force;
    rules.protect = inputs;
    rules.protect_count = count;
    rules.keep_owner = true;
    return rules;
}

bool write_stdout(const uint8_t* data, size_t len)
{
    return (len == 0 || std::fwrite(data, 1, len, stdout) == len) && std::fflush(stdout) == 0;
}

std::vector<FileIdentity> named_files(const std::vector<std::string>& names)
{
    std::vector<FileIdentity> ids;
    for (const std::string& name : names) {
        FileInfo info = name == "-" ? FileInfo{} : fs_info_at(FS_HERE, name, true);
        if (info.identity.known)
            ids.push_back(info.identity);
    }
    return ids;
}

std::string write_failure(const std::string& name, WriteStatus status)
{
    switch (status) {
        case WriteStatus::CANNOT_WRITE:
            return name + ": cannot write (nothing was left behind)";
        case WriteStatus::EXISTS:
            return name + ": already exists (use -f to overwrite)";
        case WriteStatus::IS_AN_INPUT:
            return name + ": is an input of this run (not replaced)";
        case WriteStatus::NOT_A_FOLDER:
            return name + ": a link or a file stands where a folder goes (refused)";
        default:
            return name + ": cannot create";
    }
}

}  // namespace qeb
