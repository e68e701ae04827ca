// What every qeb command shares: exit codes, one-line messages on standard
// error, the progress line, the names of results, and opening inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"
#include "front/results.h"
#include "io/input.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/platform.h"
#include "tool/args.h"

namespace qeb {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAIL = 1;
constexpr int EXIT_USAGE = 2;

// "qeb: TEXT" as one line on standard error (the progress line cleared first).
void say(const std::string& text);
int usage_error(const std::string& text);        // says it with a pointer to --help; EXIT_USAGE
void point_help_to(const std::string& command);  // usage errors name that command's help
int fail(const std::string& text);               // says it; EXIT_FAIL

// A line on standard error, rewritten in place, only when that is a terminal.
class Progress {
   public:
    explicit Progress(std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // At most a few times a second; "label: 42% (630 MiB of 1.5 GiB)extra".
    void update(uint64_t done, uint64_t total, const std::string& extra = "");
    void done();
    // Whether anything is shown (stderr is a terminal): callers need not
    // gather what update would drop.
    bool enabled() const
    {
        return enabled_;
    }

   private:
    std::string label_;
    bool enabled_;
    int64_t last_ms_ = -1000;
};

std::string human_size(uint64_t bytes);  // "1.5 GiB"

// TEXT with control characters (ESC among them) escaped as \t, \n, \r or
// \xHH, for every name that reaches a terminal.
std::string printable(const std::string& text);

// The message for the result of the archive at the start of `archive`; a
// header cut short by the end of the input is named as truncation too
// (its result stays bad_magic).
std::string archive_result_text(const InputSource& archive, UnpackResult result);

// An archive's sizes in the words every command uses: "unpacked 2555,
// packed 1247 (48.8%), archive 1265 bytes". Packed is the packed data alone
// (the header's field), archive the 18-byte header and the packed data.
std::string sizes_text(uint64_t unpacked, uint64_t packed);

// A word as the shell reads it back.
std::string shell_quote(const std::string& word);

bool stderr_is_terminal();
bool stdout_is_terminal();
bool stdin_is_terminal();

// An opened input: a file or device read by position, or standard input.
struct Input : OpenedInput {
    std::string name;  // as given; "-" is standard input
};

// Opens NAME ("-": standard input) from `offset` on. False with *error (a
// message without "qeb: ").
bool open_input(const std::string& name, uint64_t offset, InputUse use, uint64_t limit, Input* in,
                std::string* error);

// Temporary output files that SIGINT, SIGTERM, SIGHUP or a closed pipe
// must not leave behind are removed before the process ends of the signal.
void install_interrupt_cleanup();

// How qeb writes FILE: a link is replaced, not followed (a FIFO or device
// behind one is written in place); a taken name only with -f; never over
// one of `inputs`.
OutputRules tool_output_rules(bool force, const FileIdentity* inputs, size_t count);

// The files named on the command line, by device and inode ("-" and names
// that are not there are left out): no output of the run may replace one.
std::vector<FileIdentity> named_files(const std::vector<std::string>& names);

// Writes all to standard output; false on an error.
bool write_stdout(const uint8_t* data, size_t len);

// NAME's message for a write that failed (status is not WRITTEN).
std::string write_failure(const std::string& name, WriteStatus status);

}  // namespace qeb
