// qeb pack.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/output_file.h"
#include "pack/pack.h"
#include "tool/args.h"
#include "tool/commands.h"
#include "tool/common.h"
#include "tool/output_names.h"
#include "tool/packing.h"

namespace qeb {

namespace {

// Inputs from this size on show a progress line while they are packed.
constexpr uint64_t PROGRESS_FROM = 4u << 20;

// How far the packer is: its streams' input bytes done of those begun (-l max
// and --fit build several streams of the input).
class PackTicker {
   public:
    PackTicker(const std::string& name, uint64_t size, PackOptions* options)
    {
        if (size < PROGRESS_FROM || !stderr_is_terminal())
            return;
        options_ = options;
        options->progress = &progress_;
        thread_ = std::thread([this, name, size] {
            Progress line("packing " + name);
            std::unique_lock<std::mutex> hold(lock_);
            while (!done_) {
                uint64_t done = progress_.done.load(std::memory_order_relaxed);
                uint64_t total = std::max(progress_.total.load(std::memory_order_relaxed), size);
                line.update(std::min(done, total), total);
                wake_.wait_for(hold, std::chrono::milliseconds(250));
            }
        });
    }
    ~PackTicker()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        options_->progress = nullptr;
    }

   private:
    PackProgress progress_;
    PackOptions* options_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
};

enum : int { OPT_FIT = 256 };

}  // namespace

int command_pack(int argc, char** argv)
{
    const std::vector<OptionSpec> specs = {
        {'m', "method", true}, {'k', "key", true},     {'l', "level", true},
        {'o', "output", true}, {'c', "stdout", false}, {'f', "force", false},
        {'q', "quiet", false}, {OPT_FIT, "fit", true}, {'j', "jobs", true},
    };
    ParsedArgs args;
    std::string error;
    if (!parse_args(argc, argv, 2, specs, &args, &error))
        return usage_error(error);
    PackOptions options;
    options.threads = 0;  // one per core
    DecodeChoice choice;
    std::string output;
    bool to_stdout = false, force = false, quiet = false, level_given = false;
    bool fit = false;
    uint64_t fit_size = 0;
    for (const ParsedOption& o : args.options) {
        if (take_decode_option(o, &choice, &error)) {
            if (!error.empty())
                return usage_error(error);
            continue;
        }
        switch (o.id) {
            case 'l':
                if (!parse_level(o.value, &options.level))
                    return usage_error("the level must be fast, best or max, not '" + o.value +
                                       "'");
                level_given = true;
                break;
            case OPT_FIT:
                if (!parse_size(o.value, &fit_size))
                    return usage_error(
                        "--fit takes a byte count (K or M for 1024 or 1048576), "
                        "not '" +
                        o.value + "'");
                fit = true;
                break;
            case 'j': {
                uint64_t v = 0;
                if (!parse_decimal(o.value, 1, 1024, &v))
                    return usage_error("the jobs must be a number from 1 to 1024, not '" + o.value +
                                       "'");
                options.threads = static_cast<unsigned>(v);
                break;
            }
            case 'o':
                output = o.value;
                break;
            case 'c':
                to_stdout = true;
                break;
            case 'f':
                force = true;
                break;
            case 'q':
                quiet = true;
                break;
        }
    }
    // --fit tries the levels from the fastest, or from the one named.
    if (fit && !level_given)
        options.level = PACK_FAST;
    options.method = choice.settings.stream_method;
    options.key = choice.settings.lit_key;
    if (args.operands.empty()) {
        // As gzip: a pipe in, standard output out.
        if (stdin_is_terminal())
            return usage_error("pack needs a FILE (standard input is a terminal)");
        args.operands.emplace_back(1, '-');
    }
    if (args.operands.size() > 1)
        return usage_error("pack takes one FILE (also got '" + args.operands[1] + "')");
    const std::string input = args.operands[0];
    if (to_stdout && !output.empty())
        return usage_error("-c and -o exclude each other");
    // Standard input has no name to derive one from: it packs to standard output.
    if (to_stdout || (output.empty() && input == "-"))
        output.assign(1, '-');  // not = "-": a GCC 12 -Wrestrict false positive
    if (output.empty())
        output = pack_output_name(input);
    if (output == "-" && stdout_is_terminal() && !force)
        return fail("not writing an archive to a terminal (use -o FILE, or -f to force)");
    if (output != "-" && output == input)
        return fail(output + ": is the input; name another output with -o");
    if (output != "-" && !force && name_exists(output))
        return fail(output + ": already exists (use -f to overwrite)");

    Input in;
    if (!open_input(input, 0, InputUse::WHOLE, MAX_PACK_INPUT, &in, &error))
        return fail(error);
    std::vector<uint8_t> data, archive;
    if (in.source.len > MAX_PACK_INPUT)
        return fail(input + ": larger than " + std::to_string(MAX_PACK_INPUT) +
                    " bytes, more than the unpacker can take");
    if (!read_whole(in.source, MAX_PACK_INPUT, &data))
        return fail(input + ": read error");
    PackResult packed;
    uint64_t smallest = 0;
    {
        PackTicker ticker(input, data.size(), &options);
        packed = fit ? pack_to_fit(data.data(), data.size(), options, fit_size, &archive,
                                   &options.level, &smallest)
                     : pack_archive(data.data(), data.size(), options, &archive);
    }
    switch (packed) {
        case PackResult::OK:
            break;
        case PackResult::TOO_LARGE:
            return fail(input + ": too large to pack");
        case PackResult::BAD_METHOD:
            return fail(input + ": cannot pack with that method");
        case PackResult::INTERNAL_ERROR:
            return fail(input +
                        ": internal error: the archive built does not unpack to the input; "
                        "nothing written");
        case PackResult::TOO_BIG:
            return fail(input + ": needs " + grouped(smallest) + " bytes, --fit allows " +
                        grouped(fit_size) + " (" + grouped(smallest - fit_size) +
                        " too many) at -l max; nothing written");
    }

    if (output == "-") {
        if (!write_stdout(archive.data(), archive.size()))
            return fail("standard output: write error");
    } else {
        WriteStatus status = write_whole_file(output, archive.data(), archive.size(),
                                              tool_output_rules(force, &in.identity, 1));
        if (status != WriteStatus::WRITTEN)
            return fail(write_failure(output, status));
    }
    if (!quiet)
        say(input + ": " + sizes_text(data.size(), archive.size() - HEADER_LEN) + ", method " +
            std::to_string(options.method) + (options.key != 0 ? ", scrambled" : "") +
            (fit ? std::string(", -l ") + level_name(options.level) : std::string()) + " -> " +
            (output == "-" ? std::string("standard output") : output));
    return EXIT_OK;
}

}  // namespace qeb
