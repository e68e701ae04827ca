// qeb unpack, test, list and info: one archive per FILE, at an offset.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "find/scan.h"
#include "io/output_file.h"
#include "tool/commands.h"
#include "tool/common.h"
#include "tool/json_out.h"
#include "tool/options.h"
#include "tool/output_names.h"
#include "unpack/probe.h"
#include "unpack/unpack.h"

namespace qeb {

namespace {

std::string hex_offset(uint64_t offset)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIx64, offset);
    return text;
}

std::string crc_text(uint16_t crc)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", crc);
    return text;
}

// Standard output gets the bytes only on success: they wait in memory.
OutputSink memory_sink(std::vector<uint8_t>* held)
{
    OutputSink sink;
    sink.opaque = held;
    sink.write = [](void* opaque, const uint8_t* data, size_t len) {
        auto* h = static_cast<std::vector<uint8_t>*>(opaque);
        h->insert(h->end(), data, data + len);
    };
    return sink;
}

}  // namespace

int command_unpack(int argc, char** argv)
{
    UnpackArgs args;
    if (!parse_command(argc, argv, &args))
        return EXIT_USAGE;
    const std::string& output = args.output;
    const bool to_stdout = args.to_stdout, force = args.force;
    std::string error;
    if (!output.empty() && args.operands.size() > 1)
        return usage_error("-o names one output, but " + std::to_string(args.operands.size()) +
                           " files were given (use -c, or one FILE)");
    // Standard input has no name to derive one from: it unpacks to standard output.
    auto writes_stdout = [&](const std::string& name) {
        return to_stdout || (output.empty() && name == "-");
    };
    for (const std::string& name : args.operands)
        if (writes_stdout(name) && stdout_is_terminal() && !force)
            return fail("not writing unpacked data to a terminal (use -o FILE, or -f to force)");

    // Every FILE named is an input of the run: a later one is not replaced
    // before it is read, nor an earlier one.
    std::vector<FileIdentity> inputs = named_files(args.operands);
    inputs.emplace_back();
    int exit_code = EXIT_OK;
    for (const std::string& name : args.operands) {
        Input in;
        if (!open_input(name, args.offset, InputUse::ARCHIVE, 0, &in, &error)) {
            exit_code = fail(error);
            continue;
        }
        const bool to_out = writes_stdout(name);
        FileTarget target;
        target.name = !output.empty() ? output : to_out ? "" : unpack_output_name(name);
        inputs.back() = in.identity;
        target.rules = tool_output_rules(force, inputs.data(), inputs.size());
        if (!to_out) {
            // Refused before decoding; the writer checks again when it opens.
            // The file's own input keeps its own message.
            WriteStatus early = output_refusal(target.name, target.rules);
            if (early == WriteStatus::IS_AN_INPUT &&
                output_refusal(target.name, tool_output_rules(true, &in.identity, 1)) ==
                    WriteStatus::IS_AN_INPUT) {
                exit_code = fail(target.name + ": is the input file");
                continue;
            }
            if (early != WriteStatus::WRITTEN) {
                exit_code = fail(write_failure(target.name, early));
                continue;
            }
        }
        std::vector<uint8_t> held;
        UnpackReport report;
        OutputSink sink = to_out ? memory_sink(&held) : file_target_sink(&target);
        UnpackResult result = unpack_source(in.source, args.settings, sink, &report);
        WriteStatus status = finish_file_target(&target, result == RESULT_OK);
        if (result != RESULT_OK) {
            exit_code = fail(name + ": " + archive_result_text(in.source, result));
            continue;
        }
        std::string written_to = target.name;
        if (to_out) {
            if (!write_stdout(held.data(), held.size())) {
                exit_code = fail("standard output: write error");
                break;
            }
            written_to = "standard output";
        } else if (status != WriteStatus::WRITTEN) {
            exit_code = fail(write_failure(target.name, status));
            continue;
        }
        if (!args.quiet) {
            std::string line = name + ": " + sizes_text(report.produced, report.header.body_len) +
                               " -> " + written_to;
            if (args.verbose)
                line += " (method " + std::to_string(report.header.method) + ", CRC " +
                        crc_text(report.produced_crc) + ")";
            say(line);
        }
    }
    return exit_code;
}

// Opens each FILE in turn as an archive at the offset and hands it on; a FILE
// that cannot be opened is said and fails the run, the others go on. `each`
// returns whether its FILE passed.
template <class Each>
static int for_each_archive(const std::vector<std::string>& names, uint64_t offset, Each each)
{
    int exit_code = EXIT_OK;
    std::string error;
    for (const std::string& name : names) {
        Input in;
        if (!open_input(name, offset, InputUse::ARCHIVE, 0, &in, &error))
            exit_code = fail(error);
        else if (!each(name, in))
            exit_code = EXIT_FAIL;
    }
    return exit_code;
}

int command_test(int argc, char** argv)
{
    TestArgs args;
    if (!parse_command(argc, argv, &args))
        return EXIT_USAGE;
    return for_each_archive(args.operands, args.offset, [&](const std::string& name, Input& in) {
        UnpackReport report;
        UnpackResult result = unpack_source(in.source, args.settings, OutputSink{}, &report);
        if (args.json) {
            Json j;
            j["file"] = name;
            add_offset_fields(args.offset, &j);
            j["result"] = result_name(result);
            j["message"] = archive_result_text(in.source, result);
            if (report.header_read) {
                add_header_fields(report.header, &j);
                j["scrambled"] = scrambled_at(in.source, report.header);
            }
            j["produced"] = report.produced;
            j["produced_crc"] = report.produced_crc;
            print_json(j);
        }
        if (result != RESULT_OK) {
            say(name + ": " + archive_result_text(in.source, result));
        } else if (!args.quiet && !args.json) {
            std::string line = name + ": OK";
            if (args.verbose)
                line += " (" + std::to_string(report.produced) + " bytes, method " +
                        std::to_string(report.header.method) + ", CRC " +
                        crc_text(report.produced_crc) + ")";
            say(line);
        }
        return result == RESULT_OK;
    });
}

int command_list(int argc, char** argv)
{
    ListArgs args;
    if (!parse_command(argc, argv, &args))
        return EXIT_USAGE;
    bool titled = false;
    int exit_code =
        for_each_archive(args.operands, args.offset, [&](const std::string& name, Input& in) {
            ArchiveProbe probe = probe_archive(in.source);
            const ArchiveHeader& h = probe.header;
            const bool sized = probe.result == RESULT_OK || probe.result == RESULT_PACKED_CRC;
            if (args.json) {
                Json j;
                j["file"] = name;
                add_offset_fields(args.offset, &j);
                if (probe.header_read) {
                    add_header_fields(h, &j);
                    j["ratio"] = h.target_len != 0
                                     ? Json(static_cast<double>(h.body_len) / h.target_len)
                                     : Json(nullptr);
                    j["scrambled"] = sized ? Json(probe.scrambled) : Json(nullptr);
                }
                j["check"] = result_name(probe.result);
                j["message"] = archive_result_text(in.source, probe.result);
                print_json(j);
                return probe.result == RESULT_OK;
            }
            if (!titled) {
                std::printf("%-10s  %-6s  %10s  %10s  %10s  %7s  %-9s  %-12s  %s\n", "offset",
                            "method", "packed", "archive", "unpacked", "ratio", "scrambled",
                            "check", "file");
                titled = true;
            }
            std::string ratio = "-", method = "-", packed = "-", archive = "-", unpacked = "-",
                        scrambled = "-";
            if (probe.header_read) {
                method = std::to_string(h.method);
                packed = std::to_string(h.body_len);
                archive = std::to_string(uint64_t{HEADER_LEN} + h.body_len);
                unpacked = std::to_string(h.target_len);
                if (h.target_len != 0) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * h.body_len / h.target_len);
                    ratio = text;
                }
                if (sized)
                    scrambled = probe.scrambled ? "yes" : "no";
            }
            std::printf("%-10s  %-6s  %10s  %10s  %10s  %7s  %-9s  %-12s  %s\n",
                        hex_offset(args.offset).c_str(), method.c_str(), packed.c_str(),
                        archive.c_str(), unpacked.c_str(), ratio.c_str(), scrambled.c_str(),
                        result_name(probe.result), printable(name).c_str());
            return probe.result == RESULT_OK;
        });
    std::fflush(stdout);
    return exit_code;
}

int command_info(int argc, char** argv)
{
    InfoArgs args;
    if (!parse_command(argc, argv, &args))
        return EXIT_USAGE;
    std::string error;
    const std::string& name = args.operands[0];
    Input in;
    if (!open_input(name, args.offset, InputUse::ARCHIVE, 0, &in, &error))
        return fail(error);
    if (in.source.len < HEADER_LEN)
        return fail(name + ": no 18-byte header at that offset");
    ArchiveProbe probe = probe_archive(in.source);
    if (probe.result == RESULT_READ_ERROR || probe.result == RESULT_NO_MEMORY)
        return fail(name + ": " + result_text(probe.result));
    std::printf("offset:         0x%" PRIx64 "\n", args.offset);
    if (!probe.header_read) {
        std::printf("magic:          wrong\n");
        return EXIT_FAIL;
    }
    const ArchiveHeader& h = probe.header;
    static const char* const method_names[4] = {"no decoder: unpacks to nothing",
                                                "Huffman tables per chunk", "fixed codes",
                                                "no decoder: unpacks to nothing"};
    const bool sized = probe.result != RESULT_BAD_SIZE;
    std::printf("magic:          QEB\n");
    std::printf("method:         %u (%s)\n", h.method, method_names[h.method]);
    std::printf("unpacked size:  %" PRIu32 " bytes%s\n", h.target_len,
                h.target_len > OUTPUT_LIMIT ? " (more than the unpacker takes)" : "");
    std::printf("packed size:    %" PRIu32 " bytes%s\n", h.body_len,
                sized ? "" : " (beyond the end of the file)");
    std::printf("unpacked CRC:   0x%04X\n", h.expect_out_crc);
    if (sized)
        std::printf("packed CRC:     0x%04X (%s)\n", h.expect_body_crc,
                    probe.result == RESULT_OK ? "matches" : "does not match the data");
    else
        std::printf("packed CRC:     0x%04X\n", h.expect_body_crc);
    std::printf("overlap margin: %u\n", h.overlap_margin);
    std::printf("chunk count:    %u (low 8 bits)\n", h.chunk_count);
    if (sized && h.body_len != 0)
        std::printf("scrambled:      %s\n", probe.scrambled ? "yes (unpack with -k KEY)" : "no");
    return probe.result == RESULT_OK ? EXIT_OK : EXIT_FAIL;
}

}  // namespace qeb
