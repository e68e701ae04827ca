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
#include "tool/commands.h"
#include "tool/common.h"
#include "tool/options.h"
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

}  // namespace

int command_pack(int argc, char** argv)
{
    PackArgs args;
    if (!parse_command(argc, argv, &args))
        return EXIT_USAGE;
    PackOptions& options = args.pack;
    std::string& output = args.output;
    const bool fit = args.fit, force = args.force;
    const uint64_t fit_size = args.fit_size;
    std::string error;
    // --fit tries the levels from the fastest, or from the one named.
    if (fit && !args.level_given)
        options.level = PACK_FAST;
    const std::string input = args.operands[0];
    // Standard input has no name to derive one from: it packs to standard output.
    if (args.to_stdout || (output.empty() && input == "-"))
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
    if (!args.quiet)
        say(input + ": " + sizes_text(data.size(), archive.size() - HEADER_LEN) + ", method " +
            std::to_string(options.method) + (options.key != 0 ? ", scrambled" : "") +
            (fit ? std::string(", -l ") + level_name(options.level) : std::string()) + " -> " +
            (output == "-" ? std::string("standard output") : output));
    return EXIT_OK;
}

}  // namespace qeb
