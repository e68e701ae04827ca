// The habits gzip and zstd users bring to qeb: pipes without a FILE, hex
// offsets read back from JSON, each command's own help, sizes that agree,
// truncation named as such, and a pack progress that says how far it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "binary_fixture.h"
#include "json_lines.h"
#include "pack/pack.h"

namespace {

using qeb_test::Bytes;
using qeb_test::json_lines;
using Json = nlohmann::json;

Bytes text_bytes(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "entry " + std::to_string(i % 23) + " of the table, value " +
                std::to_string(i * 7 % 101) + "\n";
    return Bytes(text.begin(), text.end());
}

// Filler of 'x' with each archive at its offset.
Bytes image_of(const std::vector<std::pair<size_t, Bytes>>& parts)
{
    Bytes image;
    for (const auto& [at, what] : parts) {
        if (image.size() < at + what.size())
            image.resize(at + what.size(), 'x');
        std::copy(what.begin(), what.end(), image.begin() + static_cast<long>(at));
    }
    return image;
}

bool has_script()
{
#ifdef _WIN32
    return false;  // a Windows program has no script(1), whatever the build machine has
#else
    return std::filesystem::exists("/usr/bin/script");
#endif
}

class CliHabits : public qeb_test::BinaryTest {
   protected:
    qeb_test::RunResult qeb(const std::string& args)
    {
        return run(QEB_PATH, args);
    }
    qeb_test::RunResult shell(const std::string& command)
    {
        return run("/bin/sh", "-c \"" + command + "\"");
    }
    // The command under script(1): standard input, output and error a terminal.
    qeb_test::RunResult on_terminal(const std::string& command)
    {
        return run("/usr/bin/script", "-qec \"" + command + "\" /dev/null");
    }
    Bytes packed(const Bytes& data, const std::string& flags = "")
    {
        write(".in", data);
        auto r = qeb("pack -q -f " + flags + " -o .out .in");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        Bytes archive = read(".out");
        std::filesystem::remove(dir_ / ".in");
        std::filesystem::remove(dir_ / ".out");
        return archive;
    }
};

#define Q "'" QEB_PATH "'"

TEST_F(CliHabits, PipesWithoutAFileRoundTrip)
{
    SKIP_ON_WINDOWS("pipelines of a POSIX shell");
    const Bytes data = text_bytes(400);
    write("data.txt", data);
    ASSERT_EQ(shell("cat data.txt | " Q " pack > a.pck").exit_code, 0);
    ASSERT_EQ(shell(Q " pack -q -m 2 -k 77 < data.txt > b.pck").exit_code, 0);
    EXPECT_EQ(read("a.pck"), packed(data));
    EXPECT_EQ(read("b.pck"), packed(data, "-m 2 -k 77"));

    const struct {
        const char* command;
        const char* out;
    } cases[] = {
        {"cat a.pck | " Q " unpack > out", "out"},
        {Q " unpack -q < a.pck > out", "out"},
        {Q " unpack -q -k 77 - < b.pck | cat > out", "out"},
        // '-' among files: it alone goes to standard output.
        {"cp b.pck c.pck && " Q " unpack -q -k 77 c.pck - < b.pck > out", "out"},
    };
    for (const auto& c : cases) {
        auto r = shell(c.command);
        EXPECT_EQ(r.exit_code, 0) << c.command << r.err;
        EXPECT_EQ(read(c.out), data) << c.command;
    }
    EXPECT_EQ(read("c"), data) << "a named FILE still unpacks to its own name";

    // A failed pipe run writes nothing and names its input as given.
    const Bytes whole = read("a.pck");
    write("cut.pck", Bytes(whole.begin(), whole.end() - 5));
    auto failed = shell(Q " unpack < cut.pck > out");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(read("out").empty());
    EXPECT_EQ(failed.err.rfind("qeb: -: ", 0), 0u) << failed.err;
}

TEST_F(CliHabits, TerminalsAreRefusedAsGzipDoes)
{
    if (!has_script())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    write("data.txt", text_bytes(50));
    write("a.pck", packed(text_bytes(50)));
    const struct {
        const char* command;
        int exit_code;
    } cases[] = {
        {Q " pack", 2},                                       // nothing to read but the terminal
        {Q " unpack", 2},         {Q " pack < data.txt", 1},  // binary not written to the terminal
        {Q " unpack < a.pck", 1}, {Q " unpack - < a.pck", 1},
    };
    for (const auto& c : cases) {
        auto r = on_terminal(c.command);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.command << r.out;
        EXPECT_EQ(r.out.rfind("qeb: ", 0), 0u) << c.command << r.out;
    }
    auto forced = on_terminal(Q " unpack -f -q < a.pck");
    EXPECT_EQ(forced.exit_code, 0) << forced.out;
    EXPECT_NE(forced.out.find("entry 3 of the table"), std::string::npos);
}

TEST_F(CliHabits, JsonOffsetsReadBackAsHex)
{
    const Bytes data = text_bytes(200);
    const Bytes plain = packed(data), keyed = packed(data, "-k 1234");
    write("disc.img", image_of({{0x1F, plain}, {0x3E9, keyed}}));

    const char* commands[] = {
        "test --json -i 1f disc.img",
        "list --json -i 0x3e9 disc.img",
        "scan --json disc.img",
        "findkey --json -i 3E9 disc.img",
        "extract -q --json -k 1234 -C out disc.img",
    };
    size_t objects = 0;
    for (const char* args : commands) {
        auto r = qeb(args);
        for (const Json& j : json_lines(r.out)) {
            ++objects;
            ASSERT_TRUE(j.contains("offset_hex")) << args << j.dump();
            const std::string hex = j["offset_hex"];
            EXPECT_EQ(hex.rfind("0x", 0), 0u) << args << hex;
            EXPECT_EQ(std::stoull(hex, nullptr, 16), j["offset"].get<uint64_t>()) << args;
            if (j.contains("packed")) {
                EXPECT_EQ(j["archive_size"], j["packed"].get<uint64_t>() + 18) << args;
            }
            // What JSON says, -i takes back.
            auto again = qeb("list --json -i " + hex + " disc.img");
            EXPECT_EQ(json_lines(again.out).at(0)["check"], "ok") << args << hex;
        }
    }
    EXPECT_EQ(objects, 1u + 1u + 2u + 1u + 2u);
}

TEST_F(CliHabits, OffsetWithOrWithout0x)
{
    const Bytes data = text_bytes(100);
    const Bytes archive = packed(data);
    write("img.bin", image_of({{0x1F, archive}}));
    for (const char* offset : {"1F", "1f", "0x1F", "0X1f", "001F"}) {
        auto r = qeb(std::string("unpack -q -f -o out -i ") + offset + " img.bin");
        EXPECT_EQ(r.exit_code, 0) << offset << r.err;
        EXPECT_EQ(read("out"), data) << offset;
        std::filesystem::remove(dir_ / "out");
    }
    for (const char* offset : {"0x", "0x1G", "1Fh", "-1", "x1F"}) {
        auto r = qeb(std::string("unpack -q -o out -i ") + offset + " img.bin");
        EXPECT_EQ(r.exit_code, 2) << offset;
        EXPECT_FALSE(exists("out")) << offset;
    }
}

TEST_F(CliHabits, EachCommandHasItsOwnHelp)
{
    auto global = qeb("--help");
    ASSERT_EQ(global.exit_code, 0);
    EXPECT_EQ(qeb("help").out, global.out);
    EXPECT_EQ(qeb("-h").out, global.out);
    // An option each command takes, and one it does not.
    const struct {
        const char* command;
        const char* has;
        const char* lacks;
    } cases[] = {
        {"pack", "--level", "--offset"},        {"unpack", "--offset", "--level"},
        {"test", "--json", "--output"},         {"list", "--offset", "--key"},
        {"info", "--offset", "--json"},         {"scan", "--verify", "--offset"},
        {"extract", "--max-files", "--offset"}, {"findkey", "--history", "--key"},
        {"replace", "--restore", "--output"},
    };
    std::vector<std::string> seen = {global.out};
    for (const auto& c : cases) {
        const std::string name = c.command;
        auto help = qeb(name + " --help");
        EXPECT_EQ(help.exit_code, 0) << name;
        EXPECT_EQ(help.err, "") << name;
        EXPECT_EQ(help.out.rfind("Usage: qeb " + name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find(c.has), std::string::npos) << name;
        EXPECT_EQ(help.out.find(c.lacks), std::string::npos) << name;
        // The same text however it is asked for, also after other options.
        EXPECT_EQ(qeb("help " + name).out, help.out) << name;
        EXPECT_EQ(qeb(name + " -q -h nothing.pck").out, help.out) << name;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), help.out), 0) << name;
        seen.push_back(help.out);
        // Every option that help shows, the command takes.
        std::istringstream words(help.out);
        for (std::string w; words >> w;) {
            if (w.rfind("--", 0) != 0 || w.size() < 3 || w == "--help")
                continue;
            w = w.substr(0, w.find_first_of(",=]:)"));
            auto r = qeb(name + " " + w + " 1 nothing.pck");
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << name << " " << w;
        }
    }
    EXPECT_EQ(qeb("help frobnicate").exit_code, 2);
    EXPECT_EQ(qeb("frobnicate --help").exit_code, 2);
}

TEST_F(CliHabits, SizesAgreeAcrossCommands)
{
    write("data.txt", text_bytes(300));
    auto pack = qeb("pack data.txt");
    ASSERT_EQ(pack.exit_code, 0);
    const uint64_t archive = read("data.txt.pck").size();
    auto listed = json_lines(qeb("list --json data.txt.pck").out).at(0);
    auto tested = json_lines(qeb("test --json data.txt.pck").out).at(0);
    const uint64_t body = listed["packed"];
    EXPECT_EQ(body + 18, archive);
    EXPECT_EQ(listed["archive_size"], archive);
    EXPECT_EQ(tested["packed"], body);
    EXPECT_EQ(tested["archive_size"], archive);
    // The summaries give both numbers, each under its own word.
    auto unpack = qeb("unpack -f data.txt.pck");
    for (const std::string& line : {pack.err, unpack.err}) {
        EXPECT_NE(line.find("packed " + std::to_string(body) + " "), std::string::npos) << line;
        EXPECT_NE(line.find("archive " + std::to_string(archive) + " "), std::string::npos) << line;
    }
}

TEST_F(CliHabits, TruncationIsNamed)
{
    SKIP_ON_WINDOWS("pipelines of a POSIX shell");
    const Bytes archive = packed(text_bytes(200));
    const struct {
        const char* what;
        Bytes cut;
        const char* result;
        int classic_exit;
    } cases[] = {
        {"packed data", Bytes(archive.begin(), archive.end() - 1), "bad_size", 7},
        {"header", Bytes(archive.begin(), archive.begin() + 10), "bad_magic", 6},
    };
    for (const auto& c : cases) {
        write("cut.pck", c.cut);
        for (const char* command :
             {Q " unpack -o out cut.pck", Q " test cut.pck", Q " unpack < cut.pck > out"}) {
            auto r = shell(command);
            EXPECT_EQ(r.exit_code, 1) << c.what << command;
            EXPECT_NE(r.err.find("truncated"), std::string::npos) << c.what << r.err;
            EXPECT_EQ(r.err.find("wrong QEB header"), std::string::npos) << c.what << r.err;
            std::filesystem::remove(dir_ / "out");
        }
        EXPECT_EQ(json_lines(qeb("test --json cut.pck").out).at(0)["result"], c.result);
        // The classic tool keeps its own words and codes.
        auto classic = run(QEB_DRAVLET_PATH, "cut.pck");
        EXPECT_EQ(classic.exit_code, c.classic_exit) << c.what;
        EXPECT_NE(classic.out.find("\nWrong QEB header.\n"), std::string::npos) << c.what;
        EXPECT_EQ(classic.out.find("truncated"), std::string::npos) << c.what;
    }
    // Bytes that are no archive at all are not called truncated.
    write("short.txt", {'a', 'b', 'c'});
    EXPECT_NE(qeb("test short.txt").err.find("wrong QEB header"), std::string::npos);
}

// Every stream built counts the whole input once, also the plans of -l max
// that run side by side and the levels tried to fit.
TEST(PackProgress, EveryStreamCountsTheInputOnce)
{
    Bytes data = text_bytes(12000);  // large enough for -l max to use threads
    for (size_t i = 0; i < data.size(); i += 97)
        data[i] = static_cast<uint8_t>(i * 31);
    ASSERT_GT(data.size(), 256u << 10);
    const uint64_t len = data.size();
    for (uint32_t method : {1u, 2u}) {
        for (qeb::PackLevel level : {qeb::PACK_FAST, qeb::PACK_BEST, qeb::PACK_MAX}) {
            qeb::PackProgress progress;
            qeb::PackOptions options;
            options.method = method;
            options.level = level;
            options.progress = &progress;
            std::vector<uint8_t> archive;
            ASSERT_EQ(qeb::pack_archive(data.data(), data.size(), options, &archive),
                      qeb::PackResult::OK);
            EXPECT_EQ(progress.done.load(), progress.total.load()) << method << " " << level;
            if (level == qeb::PACK_MAX)
                EXPECT_GE(progress.total.load(), 2 * len) << method;
            else
                EXPECT_EQ(progress.total.load(), len) << method << " " << level;
        }
        // Room for no archive at all: every level is tried, fast to max.
        qeb::PackProgress progress;
        qeb::PackOptions options;
        options.method = method;
        options.level = qeb::PACK_FAST;
        options.progress = &progress;
        std::vector<uint8_t> archive;
        qeb::PackLevel reached;
        uint64_t smallest = 0;
        ASSERT_EQ(
            qeb::pack_to_fit(data.data(), data.size(), options, 18, &archive, &reached, &smallest),
            qeb::PackResult::TOO_BIG);
        EXPECT_EQ(progress.done.load(), progress.total.load()) << method;
        EXPECT_GE(progress.total.load(), 3 * len) << method;
    }
}

TEST_F(CliHabits, PackProgressShowsHowFar)
{
    if (!has_script())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    Bytes data = text_bytes(150000);  // past the size from which progress shows
    ASSERT_GT(data.size(), 4u << 20);
    write("big.txt", data);
    auto r = on_terminal(Q " pack -l fast big.txt");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("qeb: packing big.txt: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("% ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" of "), std::string::npos) << r.out;
}

}  // namespace
