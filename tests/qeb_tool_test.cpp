// The qeb tool through its binary: every command with its names, refusals,
// streams and exit codes; images with plain, keyed, damaged and nested
// archives; keys found for random keys; the JSON read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "archive/crc16.h"
#include "binary_fixture.h"
#include "json_lines.h"

namespace {

using qeb_test::Bytes;
using qeb_test::json_lines;
using Json = nlohmann::json;

Bytes text_bytes(int lines, int seed = 0)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string((i + seed) % 17) + ": the quick brown fox " +
                std::to_string(seed) + "\n";
    return Bytes(text.begin(), text.end());
}

Bytes sample_text()
{
    return text_bytes(300);
}

Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

void place(Bytes* image, size_t at, const Bytes& what)
{
    if (image->size() < at + what.size())
        image->resize(at + what.size(), 0);
    std::copy(what.begin(), what.end(), image->begin() + static_cast<long>(at));
}

// The archive with a bit of its stream flipped and the packed CRC made to
// match: it passes the checks before decoding and fails the unpacked CRC.
Bytes with_damaged_stream(Bytes archive)
{
    archive[archive.size() / 2] ^= 0x20;
    const uint16_t crc = qeb::crc16_block(archive.data() + 18, archive.size() - 18);
    archive[14] = static_cast<uint8_t>(crc >> 8);
    archive[15] = static_cast<uint8_t>(crc);
    return archive;
}

class QebTool : public qeb_test::BinaryTest {
   protected:
    qeb_test::RunResult qeb(const std::string& args)
    {
        return run(QEB_PATH, args);
    }
    qeb_test::RunResult unpack(const std::string& args)
    {
        return run(QEB_DRAVLET_PATH, args);
    }
    qeb_test::RunResult shell(const std::string& command)
    {
#ifdef _WIN32
        // cmd.exe has no cat: "cat F |" becomes "< F", "| cat >" becomes ">".
        std::string line;
        size_t from = 0;
        if (command.rfind("cat ", 0) == 0) {
            from = command.find(" | ") + 3;
            line.append("<").append(command, 3, from - 5).append(" ");
        }
        for (size_t bar; (bar = command.find("| cat >", from)) != std::string::npos; from = bar + 7)
            line.append(command, from, bar - from).append(">");
        line.append(command, from);
        return run_line(line);
#else
        return run("/bin/sh", "-c \"" + command + "\"");
#endif
    }
    // The archive qeb pack makes of data with these flags.
    Bytes packed(const Bytes& data, const std::string& flags = "")
    {
        write(".in", data);
        auto r = qeb("pack -q -f " + flags + " -o .out .in");
        EXPECT_EQ(r.exit_code, 0) << flags << r.err;
        Bytes archive = read(".out");
        std::filesystem::remove(dir_ / ".in");
        std::filesystem::remove(dir_ / ".out");
        return archive;
    }
};

TEST_F(QebTool, PackAndUnpackRoundTripTheName)
{
    const Bytes data = sample_text();
    const struct {
        const char* flags;
        const char* key;
    } cases[] = {
        {"", ""},
        {"-l fast", ""},
        {"-m 2", ""},
        {"--method=2 --level=fast -k beef", "-k beef"},
        {"-m1 -kFFFF", "-k ffff"},
    };
    for (const auto& c : cases) {
        write("data.txt", data);
        auto r = qeb(std::string("pack -q ") + c.flags + " data.txt");
        ASSERT_EQ(r.exit_code, 0) << c.flags << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(exists("data.txt.pck")) << c.flags;
        // The classic tool keeps its own rule.
        EXPECT_EQ(unpack(std::string("data.txt.pck ") + c.key).exit_code, 0) << c.flags;
        EXPECT_EQ(read("data.txt.unp"), data) << c.flags;
        std::filesystem::remove(dir_ / "data.txt");
        r = qeb(std::string("unpack -q ") + c.key + " data.txt.pck");
        EXPECT_EQ(r.exit_code, 0) << c.flags << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read("data.txt"), data) << c.flags;
        for (const char* f : {"data.txt.pck", "data.txt.unp", "data.txt"})
            std::filesystem::remove(dir_ / f);
    }
    write("data.txt", data);
    auto r = qeb("pack data.txt");
    EXPECT_EQ(r.err.rfind("qeb: data.txt: unpacked " + std::to_string(data.size()) + ", packed " +
                              std::to_string(read("data.txt.pck").size() - 18) + " ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("-> data.txt.pck\n"), std::string::npos) << r.err;
}

TEST_F(QebTool, UnpackOutputNames)
{
    const Bytes data = sample_text();
    const Bytes archive = packed(data);
    std::filesystem::create_directories(dir_ / "dir.pck");
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"game.bin.pck", "game.bin"},   {"x.pck", "x"},
        {"archive", "archive.unp"},     {".pck", ".pck.unp"},
        {"a.PCK", "a.PCK.unp"},         {"dir.pck/file", "dir.pck/file.unp"},
        {"x.pck.bin", "x.pck.bin.unp"},
    };
    for (const auto& c : cases) {
        write(c.input, archive);
        auto r = qeb(std::string("unpack '") + c.input + "'");
        EXPECT_EQ(r.exit_code, 0) << c.input << r.err;
        EXPECT_EQ(read(c.output), data) << c.input;
        EXPECT_NE(r.err.find(std::string("-> ") + c.output + "\n"), std::string::npos) << r.err;
    }
}

TEST_F(QebTool, UnpackGivesTheResultsOfQebDravlet)
{
    const Bytes data = sample_text();
    const Bytes plain = packed(data), keyed = packed(data, "-m 2 -k 1d2c");
    Bytes bad_packed = plain, bad_unpacked = plain, cut = plain;
    bad_packed[40] ^= 0x08;
    bad_unpacked[12] ^= 0x01;
    cut.pop_back();
    Bytes image = random_bytes(0x345, 1);
    place(&image, 0x345, keyed);
    image.resize(image.size() + 1000, 0);
    const struct {
        const char* what;
        Bytes archive;
        const char* flags;
        int classic_exit;
        const char* message;
    } cases[] = {
        {"plain", plain, "", 0, ""},
        {"keyed", keyed, "-k 1d2c", 0, ""},
        {"image at an offset", image, "-i 345 -k 1d2c", 0, ""},
        {"hex offset with 0x", image, "-i 0x345 -k 1D2C", 0, ""},
        {"history of the classic switches", keyed, "-k 1d2c -d 1000 -m 2", 0, ""},
        {"packed CRC", bad_packed, "", 4, "corrupted input data"},
        {"unpacked CRC", bad_unpacked, "", 5, "CRC check failed"},
        {"no key", keyed, "", 10, "decryption key required"},
        {"wrong key", keyed, "-k 1d2d", 5, "CRC check failed"},
        {"cut short", cut, "", 7, "truncated"},
        {"no archive at the offset", image, "-i 344", 6, "wrong QEB header"},
        {"offset past the end", plain, "-i 100000", 6, "wrong QEB header"},
    };
    for (const auto& c : cases) {
        write("in.bin", c.archive);
        auto classic = unpack(std::string("in.bin ") + c.flags);
        EXPECT_EQ(classic.exit_code, c.classic_exit) << c.what;
        auto r = qeb(std::string("unpack -q -o out.bin ") + c.flags + " in.bin");
        EXPECT_EQ(r.exit_code, c.classic_exit == 0 ? 0 : 1) << c.what << r.err;
        if (c.classic_exit == 0) {
            EXPECT_EQ(read("out.bin"), read("in.unp")) << c.what;
            EXPECT_EQ(read("out.bin"), data) << c.what;
        } else {
            EXPECT_FALSE(exists("out.bin")) << c.what;
            EXPECT_EQ(r.err.rfind(std::string("qeb: in.bin: ") + c.message, 0), 0u) << r.err;
        }
        for (const char* f : {"in.bin", "in.unp", "out.bin"})
            std::filesystem::remove(dir_ / f);
        EXPECT_EQ(entries(), 0) << c.what << ": something was left behind";
    }
}

// Data of period 0x401 packs into matches of distance 0x401 that span every
// window slide; with the smallest history, 0x401 is exactly the reach right
// after a slide, so every method and level must unpack it exactly.
TEST_F(QebTool, PeriodOfTheSmallestHistoryPlusOneUnpacks)
{
    const Bytes period = random_bytes(0x401, 11);
    Bytes data;
    while (data.size() < 300000)
        data.insert(data.end(), period.begin(), period.end());
    for (const char* flags : {"-m 1 -l fast", "-m 1 -l best", "-m 2 -l fast", "-m 2 -l best"}) {
        write("p.bin", packed(data, flags));
        for (const char* history : {"-d 400", "-m 2 -d 400", "-m 2"}) {
            auto r = unpack(std::string("p.bin ") + history);
            EXPECT_EQ(r.exit_code, 0) << flags << " " << history << r.out;
            EXPECT_EQ(read("p.unp"), data) << flags << " " << history;
            std::filesystem::remove(dir_ / "p.unp");
        }
    }
}

TEST_F(QebTool, UnpackRefusalsAndSeveralFiles)
{
    const Bytes one = text_bytes(100, 1), two = text_bytes(200, 2);
    write("one.pck", packed(one));
    write("two.pck", packed(two, "-m 2"));
    // One missing file does not stop the others.
    auto r = qeb("unpack -q one.pck missing.pck two.pck");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "qeb: missing.pck: No such file or directory\n");
    EXPECT_EQ(read("one"), one);
    EXPECT_EQ(read("two"), two);
    // Existing outputs are kept without -f.
    write("one", {'o', 'l', 'd'});
    r = qeb("unpack one.pck");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "qeb: one: already exists (use -f to overwrite)\n");
    EXPECT_EQ(read("one"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(qeb("unpack -f -q one.pck").exit_code, 0);
    EXPECT_EQ(read("one"), one);
    // Never over the input, also with -f.
    r = qeb("unpack -f -o one.pck one.pck");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "qeb: one.pck: is the input file\n");
    EXPECT_EQ(read("one.pck"), packed(one));
    // Nor over another FILE of the run.
    write("one.pck.pck", packed(packed(one)));
    r = qeb("unpack -f one.pck.pck one.pck");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("qeb: one.pck: is an input of this run (not replaced)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read("one.pck"), packed(one));
    // -f replaces a link itself, never the file it points to; a device
    // behind a link is written in place.
#ifndef _WIN32  // links need a privilege there (and Wine 8 has none)
    write("elsewhere", {'o', 'l', 'd'});
    std::filesystem::remove(dir_ / "one");
    std::filesystem::create_symlink("elsewhere", dir_ / "one");
    EXPECT_EQ(qeb("unpack -q one.pck").exit_code, 1);
    EXPECT_EQ(qeb("unpack -f -q one.pck").exit_code, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "one"));
    EXPECT_EQ(read("one"), one);
    EXPECT_EQ(read("elsewhere"), (Bytes{'o', 'l', 'd'}));
    std::filesystem::create_symlink("/dev/null", dir_ / "null");
    EXPECT_EQ(qeb("unpack -f -q -o null one.pck").exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "null"));
#endif
    // -c concatenates, to a pipe; '-' reads standard input.
    auto piped = shell("'" QEB_PATH "' unpack -c one.pck two.pck | cat > both");
    EXPECT_EQ(piped.exit_code, 0);
    Bytes both = one;
    both.insert(both.end(), two.begin(), two.end());
    EXPECT_EQ(read("both"), both);
    auto from_stdin = shell("'" QEB_PATH "' unpack -q -c - < two.pck > out");
    EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
    EXPECT_EQ(read("out"), two);
    auto cat_stdin = shell("cat one.pck | '" QEB_PATH "' unpack -q -o piped -");
    EXPECT_EQ(cat_stdin.exit_code, 0) << cat_stdin.err;
    EXPECT_EQ(read("piped"), one);
    // A failed -c run writes nothing.
    Bytes bad = packed(one);
    bad[13] ^= 1;
    write("bad.pck", bad);
    auto failed = shell("'" QEB_PATH "' unpack -c bad.pck > out");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(read("out").empty());
}

TEST_F(QebTool, BinaryIsNotWrittenToATerminal)
{
    SKIP_ON_WINDOWS("the terminal is given with script(1)");
    if (!std::filesystem::exists("/usr/bin/script"))
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    write("data.txt", sample_text());
    write("data.pck", packed(sample_text()));
    for (const char* args : {"unpack -c data.pck", "pack -c data.txt", "pack -o - data.txt"}) {
        auto r =
            run("/usr/bin/script", std::string("-qec \"'" QEB_PATH "' ") + args + "\" /dev/null");
        EXPECT_EQ(r.exit_code, 1) << args;
        EXPECT_NE(r.out.find("to a terminal"), std::string::npos) << args << r.out;
    }
    auto forced =
        run("/usr/bin/script", "-qec \"'" QEB_PATH "' unpack -f -q -c data.pck\" /dev/null");
    EXPECT_EQ(forced.exit_code, 0);
    EXPECT_NE(forced.out.find("the quick brown fox"), std::string::npos);
}

TEST_F(QebTool, ExistingPackOutputNeedsForce)
{
    write("data.txt", sample_text());
    write("data.txt.pck", {'o', 'l', 'd'});
    auto refused = qeb("pack data.txt");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "qeb: data.txt.pck: already exists (use -f to overwrite)\n");
    EXPECT_EQ(read("data.txt.pck"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(qeb("pack -f -q data.txt").exit_code, 0);
    EXPECT_EQ(unpack("data.txt.pck").exit_code, 0);
    EXPECT_EQ(read("data.txt.unp"), sample_text());
    EXPECT_EQ(qeb("pack -q -o data.txt data.txt").exit_code, 1);  // never over its input
    EXPECT_EQ(read("data.txt"), sample_text());
}

// From one and a half pieces (768 KiB) on the threads parse pieces: the archive is the
// same for any count above 1, and unpacks.
TEST_F(QebTool, PackThreadsGiveOneArchive)
{
    Bytes data = text_bytes(24000);
    const Bytes noise = random_bytes(100000, 3);
    data.insert(data.end(), noise.begin(), noise.end());
    ASSERT_GE(data.size(), size_t{768} << 10);
    for (const char* method : {"-m 1", "-m 2"}) {
        const std::string flags = std::string(method) + " -l fast";
        const Bytes two = packed(data, flags + " -j 2");
        EXPECT_EQ(packed(data, flags + " --jobs=5"), two) << method;
        write("data.pck", two);
        EXPECT_EQ(qeb("unpack -q -f -o data.out data.pck").exit_code, 0) << method;
        EXPECT_EQ(read("data.out"), data) << method;
    }
}

TEST_F(QebTool, PackStandardStreams)
{
    write("data.txt", sample_text());
    ASSERT_EQ(shell("'" QEB_PATH "' pack -q -o - - < data.txt > piped.bin").exit_code, 0);
    ASSERT_EQ(shell("cat data.txt | '" QEB_PATH "' pack -q -c - | cat > viacat.bin").exit_code, 0);
    for (const char* name : {"piped", "viacat"}) {
        EXPECT_EQ(unpack(std::string(name) + ".bin").exit_code, 0) << name;
        EXPECT_EQ(read(std::string(name) + ".unp"), sample_text()) << name;
    }
}

TEST_F(QebTool, CommandLineErrors)
{
    write("data.txt", sample_text());
    write("data.pck", packed(sample_text()));
    const char* bad[] = {
        "",
        "frobnicate data.txt",
        "pack -m 3 data.txt",
        "pack -k 0 data.txt",
        "pack -k zz data.txt",
        "pack -k 10000 data.txt",
        "pack -l medium data.txt",
        "pack --bogus data.txt",
        "pack data.txt more.txt",
        "pack -o",
        "pack -c -o x data.txt",
        "pack -j 0 data.txt",
        "pack -j x data.txt",
        "pack --force=yes data.txt",
        "unpack -o out data.pck data.pck",
        "unpack -k 0 data.pck",
        "unpack -d 3ff data.pck",
        "unpack -d 10000 data.pck",
        "unpack -m 0 data.pck",
        "unpack -i x1 data.pck",
        "unpack -c -o out data.pck",
        "test",
        "test --bogus data.pck",
        "list -i zz data.pck",
        "info",
        "info data.pck data.pck",
        "scan",
        "scan -k 0 data.pck",
        "extract",
        "extract -j 0 data.pck",
        "extract --max-output 12Q data.pck",
        "extract --max-depth 0 data.pck",
        "findkey",
        "findkey data.pck data.pck",
    };
    for (const char* args : bad) {
        auto r = qeb(args);
        EXPECT_EQ(r.exit_code, 2) << args;
        EXPECT_EQ(r.err.rfind("qeb: ", 0), 0u) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << r.err;
        EXPECT_EQ(r.out, "") << args;
    }
    EXPECT_FALSE(exists("data.txt.pck"));
    EXPECT_FALSE(exists("data"));
    auto missing = qeb("pack nothing.txt");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "qeb: nothing.txt: No such file or directory\n");
    auto help = qeb("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: qeb"), std::string::npos);
    for (const char* v : {"-V", "--version"}) {
        auto version = qeb(v);
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.out.rfind("qeb ", 0), 0u);
        EXPECT_EQ(version.err, "");
    }
}

TEST_F(QebTool, TestAndList)
{
    const Bytes data = sample_text();
    write("good.pck", packed(data));
    write("keyed.pck", packed(data, "-m 2 -k 77"));
    Bytes bad = packed(data);
    bad[12] ^= 0x40;
    write("bad.pck", bad);
    write("plain.txt", data);

    auto ok = qeb("test good.pck");
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.err, "qeb: good.pck: OK\n");
    EXPECT_EQ(qeb("test -q -k 77 good.pck keyed.pck").exit_code, 1);  // the key breaks plain ones
    EXPECT_EQ(qeb("test -q -k 77 keyed.pck").exit_code, 0);
    auto r = qeb("test --json good.pck keyed.pck bad.pck plain.txt");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(entries(), 4) << "test writes nothing";
    std::vector<Json> tests = json_lines(r.out);
    ASSERT_EQ(tests.size(), 4u);
    const char* results[] = {"ok", "key_required", "unpacked_crc", "bad_magic"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(tests[i]["result"], results[i]) << i;
    EXPECT_EQ(tests[0]["file"], "good.pck");
    EXPECT_EQ(tests[0]["unpacked"], data.size());
    EXPECT_EQ(tests[0]["produced"], data.size());
    EXPECT_EQ(tests[0]["produced_crc"], tests[0]["unpacked_crc"]);
    EXPECT_EQ(tests[1]["scrambled"], true);
    EXPECT_EQ(tests[1]["method"], 2);
    EXPECT_FALSE(tests[3].contains("method"));
    EXPECT_EQ(r.err,
              "qeb: keyed.pck: decryption key required (find it with qeb findkey)\n"
              "qeb: bad.pck: CRC check failed\n"
              "qeb: plain.txt: wrong QEB header (no archive there)\n");

    auto listed = qeb("list good.pck keyed.pck plain.txt");
    EXPECT_EQ(listed.exit_code, 1);
    std::vector<std::string> rows;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u) << listed.out;
    EXPECT_EQ(rows[0].rfind("offset", 0), 0u);
    const Bytes good = read("good.pck");
    EXPECT_NE(rows[1].find("  " + std::to_string(good.size() - 18) + "  "), std::string::npos);
    EXPECT_NE(rows[1].find("  no  "), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("  yes  "), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("bad_magic"), std::string::npos) << rows[3];
    auto json = qeb("list --json good.pck keyed.pck");
    EXPECT_EQ(json.exit_code, 0);
    std::vector<Json> list = json_lines(json.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["packed"], good.size() - 18);
    EXPECT_EQ(list[0]["unpacked"], data.size());
    EXPECT_NEAR(list[0]["ratio"].get<double>(), (good.size() - 18.0) / data.size(), 1e-9);
    EXPECT_EQ(list[0]["check"], "ok");
    EXPECT_EQ(list[1]["scrambled"], true);
    auto from_stdin = shell("'" QEB_PATH "' list --json - < keyed.pck");
    EXPECT_EQ(json_lines(from_stdin.out).at(0)["check"], "ok");
}

TEST_F(QebTool, InfoChecksTheHeader)
{
    write("data.txt", sample_text());
    ASSERT_EQ(qeb("pack -q -m 2 -k 77 data.txt").exit_code, 0);
    auto good = qeb("info data.txt.pck");
    EXPECT_EQ(good.exit_code, 0);
    EXPECT_NE(good.out.find("method:         2 (fixed codes)\n"), std::string::npos);
    EXPECT_NE(good.out.find("unpacked size:  " + std::to_string(sample_text().size()) + " bytes\n"),
              std::string::npos);
    EXPECT_NE(good.out.find("(matches)"), std::string::npos);
    EXPECT_NE(good.out.find("scrambled:      yes"), std::string::npos);
    Bytes damaged = read("data.txt.pck");
    damaged[30] ^= 0x40;
    write("damaged.pck", damaged);
    auto bad = qeb("info damaged.pck");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("does not match"), std::string::npos);
    Bytes image(0x1000, 0);
    place(&image, 0x800, read("data.txt.pck"));
    write("image.bin", image);
    EXPECT_EQ(qeb("info -i 800 image.bin").exit_code, 0);
    EXPECT_EQ(qeb("info -i 801 image.bin").exit_code, 1);
}

TEST_F(QebTool, ScanFindsEmbeddedArchives)
{
    write("data.txt", sample_text());
    ASSERT_EQ(qeb("pack -q -o one.pck data.txt").exit_code, 0);
    ASSERT_EQ(qeb("pack -q -m 2 -k 5a5a -o two.pck data.txt").exit_code, 0);
    Bytes image(0x100, 'Q');  // a run of the magic's first letter must not confuse it
    Bytes one = read("one.pck"), two = read("two.pck");
    image.insert(image.end(), one.begin(), one.end());
    image.resize(0x2345, 0);
    image.insert(image.end(), two.begin(), two.end());
    image.insert(image.end(), {'Q', 'E', 'B', 1, 0, 0});  // a stray magic near the end
    write("disc image.img", image);
    auto r = qeb("scan 'disc image.img'");
    EXPECT_EQ(r.exit_code, 0);
    std::string n = std::to_string(sample_text().size());
    EXPECT_EQ(r.out,
              "0x00000100  method 1  unpacked " + n + "  packed " +
                  std::to_string(one.size() - 18) +
                  "  qeb unpack -i 100 -o 100.unp -- 'disc image.img'\n"
                  "0x00002345  method 2  unpacked " +
                  n + "  packed " + std::to_string(two.size() - 18) +
                  "  scrambled  qeb unpack -i 2345 -k KEY -o 2345.unp -- 'disc image.img'\n");
    EXPECT_EQ(r.err, "qeb: disc image.img: 2 archives found\n");
    // The printed command unpacks it.
    auto first = shell("'" QEB_PATH "' unpack -i 100 -o 100.unp -- 'disc image.img'");
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(read("100.unp"), sample_text());

    auto verified = qeb("scan --verify --json 'disc image.img'");
    EXPECT_EQ(verified.exit_code, 0);
    std::vector<Json> hits = json_lines(verified.out);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["offset"], 0x100);
    EXPECT_EQ(hits[0]["verify"], "ok");
    EXPECT_EQ(hits[0]["scrambled"], false);
    EXPECT_EQ(hits[1]["offset"], 0x2345);
    EXPECT_EQ(hits[1]["verify"], "key_required");
    EXPECT_EQ(hits[1]["method"], 2);
    EXPECT_EQ(hits[1]["packed"], two.size() - 18);
    EXPECT_EQ(hits[1]["file"], "disc image.img");
    auto keyed = qeb("scan --verify -k 5a5a 'disc image.img'");
    EXPECT_NE(keyed.out.find("scrambled  ok  qeb unpack -i 2345 -k 5A5A -o"), std::string::npos)
        << keyed.out;
    EXPECT_EQ(keyed.err, "qeb: disc image.img: 2 archives found, 2 unpack with a matching CRC\n");

    // grep's exit codes: none found 1, an error 2 (also when another has hits).
    write("plain.txt", sample_text());
    EXPECT_EQ(qeb("scan plain.txt").exit_code, 1);
    auto missing = qeb("scan 'disc image.img' missing.img");
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("qeb: missing.img: No such file or directory\n"), std::string::npos);
#ifndef _WIN32  // the pipe is a redirection of a file there
    EXPECT_EQ(shell("cat plain.txt | '" QEB_PATH "' scan -").exit_code, 2);
#endif
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress line off a terminal";
}

TEST_F(QebTool, ScanOfBackToBackHeadersFindsOnlyTheArchive)
{
    // Every header claims packed data to the end of the image.
    const Bytes tail = packed(sample_text());
    const size_t count = 3000, len = count * 18 + tail.size();
    Bytes image;
    for (size_t i = 0; i < count; ++i) {
        uint32_t rest = static_cast<uint32_t>(len - 18 * i - 18);
        Bytes h = {'Q', 'E', 'B', 1};
        for (uint32_t v : {rest, rest})
            for (int s = 24; s >= 0; s -= 8)
                h.push_back(static_cast<uint8_t>(v >> s));
        uint16_t crc = static_cast<uint16_t>(i * 40503u);
        h.insert(h.end(), {0, 0, static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc), 0, 0});
        image.insert(image.end(), h.begin(), h.end());
    }
    image.insert(image.end(), tail.begin(), tail.end());
    write("crafted.img", image);
    auto r = qeb("scan --verify --json crafted.img");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<Json> hits = json_lines(r.out);
    size_t verified = 0;
    for (const Json& h : hits)
        if (h["verify"] == "ok") {
            ++verified;
            EXPECT_EQ(h["offset"], count * 18);
        }
    EXPECT_EQ(verified, 1u);
    EXPECT_LE(hits.size(), 2u) << "chance CRC matches stay rare";
}

// Inputs that are not plain files: a stream skips what lies before the
// offset instead of holding it, a FIFO named as an image is refused at once,
// and a FIFO named as an archive is still read.
TEST_F(QebTool, StreamsAndFifos)
{
#ifdef _WIN32
    SKIP_ON_WINDOWS("no FIFOs");
#else
    const Bytes archive = packed(sample_text());
    write("data.pck", archive);
    ::mkfifo((dir_ / "fifo").c_str(), 0600);
    const struct {
        const char* command;
        int exit_code;
        const char* err;
    } cases[] = {
        {"scan fifo", 2, "qeb: fifo: not a file or device (an image is read by position)\n"},
        {"extract fifo", 1, "qeb: fifo: not a file or device (an image is read by position)\n"},
        {"test -q -i 1000 - < data.pck", 1, "qeb: -: wrong QEB header (no archive there)\n"},
    };
    for (const auto& c : cases) {
        // Nobody ever opens the FIFO for writing: a wait would be cut by timeout.
        auto r = shell(std::string("timeout 20 '" QEB_PATH "' ") + c.command);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
    }
    auto classic = shell("timeout 20 '" QEB_DRAVLET_PATH "' fifo");
    EXPECT_EQ(classic.exit_code, 255);
    EXPECT_NE(classic.out.find("Cannot read input file: fifo"), std::string::npos);
    EXPECT_FALSE(exists("extracted") || exists("fifo.extracted"));

    auto fed = shell("(cat data.pck > fifo &) ; timeout 20 '" QEB_PATH "' test -q fifo");
    EXPECT_EQ(fed.exit_code, 0) << fed.err;
#endif
}

#ifndef _WIN32
// Peak resident memory of a shell command and everything it waited for, in KiB.
long peak_kib(const std::filesystem::path& dir, const std::string& command, int* exit_code)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return usage.ru_maxrss;
}

#endif

TEST_F(QebTool, FarOffsetOnAStreamIsSkippedInBoundedMemory)
{
#ifdef _WIN32
    SKIP_ON_WINDOWS("the peak memory of a POSIX shell's pipeline is measured with wait4");
#else
    write("data.pck", packed(sample_text()));
    const std::string q = "'" QEB_PATH "' test -q ";
    const struct {
        std::string command;
        int exit_code;
    } cases[] = {
        {"head -c 1G /dev/zero | " + q + "-i 3FFFFFFF - 2>/dev/null", 1},
        {q + "-i FFFFFFFFFF - </dev/zero 2>/dev/null", 1},
        // The archive behind 200 MiB of zeros is found and checked.
        {"(head -c 200M /dev/zero; cat data.pck) | " + q + "-i C800000 -", 0},
    };
    for (const auto& c : cases) {
        int exit_code = -1;
        long kib = peak_kib(dir_, c.command, &exit_code);
        EXPECT_EQ(exit_code, c.exit_code) << c.command;
        EXPECT_LT(kib, 64 * 1024) << c.command;
    }
#endif
}

// Names with control characters, ESC among them, are escaped in messages and
// in scan's suggested command, which the shell runs as printed; a name that
// begins with '-' comes after "--".
TEST_F(QebTool, NamesInMessagesAndCommands)
{
    SKIP_ON_WINDOWS("names with control characters cannot be made");
    const Bytes archive = packed(sample_text());
    Bytes image = random_bytes(0x40, 3);
    image.insert(image.end(), archive.begin(), archive.end());
    const std::string odd = "a\x1b[31mb\ncd\x7f\xc2\x9b.img";
    write(odd, image);
    write("-fo.img", image);

    auto r = shell("'" QEB_PATH "' scan a*.img");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string quoted = "$'a\\x1B[31mb\\ncd\\x7F\\xC2\\x9B.img'";
    EXPECT_EQ(r.out, "0x00000040  method 1  unpacked " + std::to_string(sample_text().size()) +
                         "  packed " + std::to_string(archive.size() - 18) +
                         "  qeb unpack -i 40 -o 40.unp -- " + quoted + "\n");
    EXPECT_EQ(r.err, "qeb: a\\x1B[31mb\\ncd\\x7F\\xC2\\x9B.img: 1 archive found\n");

    for (const std::string& name : {quoted, std::string("-fo.img")}) {
        std::filesystem::remove(dir_ / "40.unp");
        auto s = qeb("scan -q " + (name == quoted ? std::string("a*.img") : "-- " + name));
        ASSERT_EQ(s.exit_code, 0) << name << s.err;
        std::string command = s.out.substr(s.out.find("qeb unpack"));
        command = "'" QEB_PATH "'" + command.substr(3, command.size() - 4);
        write("unpack.sh", Bytes(command.begin(), command.end()));
        auto u = run("/bin/bash", "unpack.sh");
        EXPECT_EQ(u.exit_code, 0) << command << u.err;
        EXPECT_EQ(read("40.unp"), sample_text()) << command;
    }

    auto t = shell("'" QEB_PATH "' test -i 1 a*.img");
    EXPECT_EQ(t.err,
              "qeb: a\\x1B[31mb\\ncd\\x7F\\xC2\\x9B.img: wrong QEB header (no archive there)\n");
}

// A name that is not UTF-8 shows U+FFFD in JSON, and FIELD_hex keeps its bytes.
TEST_F(QebTool, JsonKeepsNamesThatAreNotUtf8)
{
    SKIP_ON_WINDOWS("names are UTF-16, never bytes that are not UTF-8");
    const Bytes archive = packed(sample_text());
    const std::string latin1 = "caf\xe9.pck", utf8 = "caf\xc3\xa9.pck";
    for (const std::string& name : {latin1, utf8}) {
        write(name, archive);
        auto r = shell("'" QEB_PATH "' list --json caf*");
        std::filesystem::remove(dir_ / name);
        std::vector<Json> lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        const Json& j = lines[0];
        if (name == utf8) {
            EXPECT_EQ(j["file"], utf8);
            EXPECT_FALSE(j.contains("file_hex"));
            continue;
        }
        EXPECT_EQ(j["file"], "caf\xef\xbf\xbd.pck");
        std::string hex = j["file_hex"], back;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            back += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        EXPECT_EQ(back, latin1);
    }
}

class QebExtract : public QebTool {
   protected:
    void SetUp() override
    {
        QebTool::SetUp();
        p1_ = text_bytes(300, 1);
        p2_ = text_bytes(250, 2);
        k_ = text_bytes(200, 3);
        Bytes plain = packed(p1_), keyed = packed(k_, "-m 2 -k 1d2c");
        Bytes damaged = with_damaged_stream(packed(text_bytes(280, 4)));
        inner_ = random_bytes(0x40, 5);
        place(&inner_, 0x40, packed(p2_));
        Bytes nested = packed(inner_, "-k 1d2c");  // scrambled: no copy of the inner archive shows
        image_ = random_bytes(0x100, 6);
        place(&image_, 0x100, plain);
        place(&image_, 0x2000, keyed);
        place(&image_, 0x4000, damaged);
        place(&image_, 0x8000, nested);
        image_.resize(image_.size() + 0x100, 0);
        write("disc.img", image_);
    }
    Bytes p1_, p2_, k_, inner_, image_;
};

TEST_F(QebExtract, PlainKeyedDamagedAndNested)
{
    auto r = qeb("extract -j 3 disc.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "qeb: disc.img: 0x2000: decryption key required (find it with qeb findkey)\n"
              "qeb: disc.img: 0x4000: CRC check failed\n"
              "qeb: disc.img: 0x8000: decryption key required (find it with qeb findkey)\n"
              "qeb: disc.img: 1 extracted, 3 failed (2 key required, 1 CRC check failed) into "
              "disc.img.extracted\n");
    EXPECT_EQ(read("disc.img.extracted/0100.unp"), p1_);
    EXPECT_FALSE(exists("disc.img.extracted/2000.unp"));

    // Again: what exists is kept without -f.
    r = qeb("extract -q -k 1d2c disc.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("disc.img.extracted/2000.unp"), k_);

    r = qeb("extract -f -r -k 1d2c -C out disc.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "qeb: disc.img: 0x4000: CRC check failed\n"
              "qeb: disc.img: 4 extracted (1 nested), 1 failed (1 CRC check failed) into out\n");
    EXPECT_EQ(read("out/0100.unp"), p1_);
    EXPECT_EQ(read("out/2000.unp"), k_);
    EXPECT_EQ(read("out/8000.unp"), inner_);
    EXPECT_EQ(read("out/8000.unp.d/40.unp"), p2_);
    EXPECT_FALSE(exists("out/4000.unp"));
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir_ / "out"),
                            std::filesystem::recursive_directory_iterator()),
              5)
        << "nothing else, no temporary files";
}

TEST_F(QebExtract, JsonInFoundOrderWhateverTheJobs)
{
    std::string first;
    for (const char* jobs : {"1", "8"}) {
        std::filesystem::remove_all(dir_ / "out");
        auto r = qeb(std::string("extract --json -q -r -k 1d2c -C out -j ") + jobs + " disc.img");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "");
        if (first.empty())
            first = r.out;
        EXPECT_EQ(r.out, first) << jobs;
    }
    std::vector<Json> all = json_lines(first);
    ASSERT_EQ(all.size(), 5u);
    const struct {
        uint64_t offset;
        unsigned depth;
        const char* file;
        const char* result;
        const char* output;
    } expected[] = {
        {0x100, 0, "disc.img", "ok", "out/0100.unp"},
        {0x2000, 0, "disc.img", "ok", "out/2000.unp"},
        {0x4000, 0, "disc.img", "unpacked_crc", nullptr},
        {0x8000, 0, "disc.img", "ok", "out/8000.unp"},
        {0x40, 1, "out/8000.unp", "ok", "out/8000.unp.d/40.unp"},
    };
    for (size_t i = 0; i < 5; ++i) {
        const Json& j = all[i];
        EXPECT_EQ(j["image"], "disc.img");
        EXPECT_EQ(j["offset"], expected[i].offset) << i;
        EXPECT_EQ(j["depth"], expected[i].depth) << i;
        EXPECT_EQ(j["file"], expected[i].file) << i;
        EXPECT_EQ(j["result"], expected[i].result) << i;
        if (expected[i].output != nullptr)
            EXPECT_EQ(j["output"], expected[i].output) << i;
        else
            EXPECT_TRUE(j["output"].is_null()) << i;
        for (const char* field : {"method", "packed", "unpacked", "scrambled", "message"})
            EXPECT_TRUE(j.contains(field)) << field;
    }
    EXPECT_EQ(all[1]["scrambled"], true);
    EXPECT_EQ(all[0]["unpacked"], p1_.size());
}

// An image large enough to be scanned in pieces side by side gives what one
// scan gives: archives across the pieces' ends, at them, a header cut by one.
TEST_F(QebExtract, LargeImageInPiecesAsInOne)
{
    const size_t len = 17 << 20, quarter = len / 4;
    const Bytes plain = packed(text_bytes(900, 7));
    const Bytes damaged = with_damaged_stream(packed(text_bytes(700, 8)));
    Bytes image(len, 0);
    const std::vector<std::pair<size_t, const Bytes*>> placed = {
        {0x100, &plain},
        {quarter - 50, &plain},                    // across the first end
        {2 * quarter, &plain},                     // at the second
        {2 * quarter + plain.size() + 5, &plain},  // right behind it
        {3 * quarter - 17, &plain},                // its header cut by the third
        {3 * quarter + 5000, &damaged},
    };
    for (const auto& [at, what] : placed)
        place(&image, at, *what);
    write("large.img", image);
    std::string first;
    for (const char* jobs : {"1", "8"}) {
        std::filesystem::remove_all(dir_ / "out");
        auto r = qeb(std::string("extract --json -q -C out -j ") + jobs + " large.img");
        EXPECT_EQ(r.exit_code, 1) << jobs;
        if (first.empty())
            first = r.out;
        EXPECT_EQ(r.out, first) << jobs;
        std::vector<Json> all = json_lines(r.out);
        ASSERT_EQ(all.size(), placed.size()) << jobs;
        for (size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(all[i]["offset"], placed[i].first) << jobs << " " << i;
            EXPECT_EQ(all[i]["result"], i + 1 < placed.size() ? "ok" : "unpacked_crc") << i;
            if (i + 1 < placed.size()) {
                EXPECT_EQ(read(all[i]["output"].get<std::string>()), text_bytes(900, 7)) << i;
            }
        }
    }
}

TEST_F(QebExtract, DepthLimitAndSeveralImages)
{
    // Two levels inside the outer archive; --max-depth 1 takes only the first.
    Bytes level1 = random_bytes(0x20, 7);
    place(&level1, 0x20, packed(inner_, "-k 1d2c"));
    Bytes deep = random_bytes(0x10, 8);
    place(&deep, 0x10, packed(level1, "-k 1d2c"));
    write("deep.img", deep);
    auto r = qeb("extract -q -r --max-depth 1 -k 1d2c deep.img disc.img -C all");
    EXPECT_EQ(r.exit_code, 1);  // the damaged one in disc.img
    EXPECT_EQ(read("all/deep.img.extracted/010.unp"), level1);
    EXPECT_EQ(read("all/deep.img.extracted/010.unp.d/20.unp"), inner_);
    EXPECT_FALSE(exists("all/deep.img.extracted/010.unp.d/20.unp.d"));
    EXPECT_EQ(read("all/disc.img.extracted/8000.unp.d/40.unp"), p2_);
    r = qeb("extract -q -r -k 1d2c -C full deep.img");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read("full/010.unp.d/20.unp.d/40.unp"), p2_);
}

TEST_F(QebExtract, OutputLimitStopsCleanly)
{
    // Room for the first archive only (each file counts 4 KiB more); with one
    // job the first written is the first found.
    const uint64_t limit = p1_.size() + 4096 + 100;
    auto r = qeb("extract -j 1 -k 1d2c -C out --max-output " + std::to_string(limit) + " disc.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("qeb: output limit of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("reached: stopped, complete files kept"), std::string::npos) << r.err;
    EXPECT_EQ(read("out/0100.unp"), p1_);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "out"),
                            std::filesystem::directory_iterator()),
              1);
    r = qeb("extract -q -k 1d2c -C big --max-output 1M disc.img");
    EXPECT_EQ(r.exit_code, 1);  // only the damaged one
    EXPECT_EQ(r.err.find("output limit"), std::string::npos);
}

// Nothing under the folder is reached through a link that stands there:
// neither a planted folder link, nor with -f a link to a file (the link
// itself is replaced), nor a planted IMAGE.extracted link.
TEST_F(QebExtract, PlantedLinksAreNeverFollowed)
{
    SKIP_ON_WINDOWS("symbolic links need a privilege (and Wine 8 has none)");
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "victim");
    write("victim.txt", {'k', 'e', 'p', 't'});
    fs::create_directories(dir_ / "d1");
    fs::create_symlink("../victim", dir_ / "d1/8000.unp.d");
    auto r = qeb("extract -q -r -k 1d2c -C d1 disc.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read("d1/8000.unp"), inner_);
    EXPECT_TRUE(fs::is_symlink(dir_ / "d1/8000.unp.d"));
    r = qeb("extract --json -q -r -k 1d2c -f -C d1 disc.img");
    EXPECT_NE(r.out.find("\"not_a_folder\""), std::string::npos) << r.out;

    fs::create_directories(dir_ / "d2");
    fs::create_symlink("../victim.txt", dir_ / "d2/0100.unp");
    r = qeb("extract -q -f -k 1d2c -C d2 disc.img");
    EXPECT_EQ(read("victim.txt"), (Bytes{'k', 'e', 'p', 't'}));
    EXPECT_FALSE(fs::is_symlink(dir_ / "d2/0100.unp"));
    EXPECT_EQ(read("d2/0100.unp"), p1_);

    fs::create_symlink("victim", dir_ / "disc.img.extracted");
    r = qeb("extract -k 1d2c disc.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "qeb: disc.img.extracted: a link or a file stands where a folder goes (refused)\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "victim"));
}

// No output replaces a file the run reads: the image named, however deep in
// what it extracts the image's own name comes up again.
TEST_F(QebExtract, TheImageItselfIsNeverReplaced)
{
    std::filesystem::create_directories(dir_ / "d3/8000.unp.d");
    write("d3/8000.unp.d/40.unp", image_);
    auto r = qeb("extract -f -r -k 1d2c -C d3 d3/8000.unp.d/40.unp");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("qeb: d3/8000.unp: 0x40: d3/8000.unp.d/40.unp: is an input of this run"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read("d3/8000.unp.d/40.unp"), image_);
    EXPECT_EQ(read("d3/0100.unp"), p1_);
}

TEST_F(QebExtract, TwoImagesOfOneNameGetTheirOwnFolders)
{
    std::filesystem::create_directories(dir_ / "a");
    std::filesystem::create_directories(dir_ / "b");
    write("a/disc.img", image_);
    Bytes other = random_bytes(0x30, 9);
    place(&other, 0x100, packed(p2_));
    write("b/disc.img", other);
    for (const char* force : {"", "-f "}) {
        auto r = qeb(std::string("extract ") + force + "-k 1d2c -C out a/disc.img b/disc.img");
        EXPECT_EQ(r.exit_code, 1) << force;
        EXPECT_NE(r.err.find("qeb: a/disc.img: 3 extracted, 1 failed (1 CRC check failed) into "
                             "out/disc.img.extracted\n"),
                  std::string::npos)
            << force << r.err;
        EXPECT_NE(r.err.find("qeb: b/disc.img: 1 extracted into out/disc.img-2.extracted\n"),
                  std::string::npos)
            << force << r.err;
        EXPECT_EQ(read("out/disc.img.extracted/0100.unp"), p1_);
        EXPECT_EQ(read("out/disc.img-2.extracted/100.unp"), p2_);
        // Each image finds its own files again, not the other's.
        auto again = qeb("extract -k 1d2c -C out a/disc.img b/disc.img");
        EXPECT_NE(again.err.find("qeb: b/disc.img: 0 extracted, 1 failed (1 already exists) into "
                                 "out/disc.img-2.extracted\n"),
                  std::string::npos)
            << again.err;
    }
}

// An 18-byte header claiming `claimed` bytes, whose packed CRC matches `body`.
Bytes header_over(const Bytes& body, uint32_t claimed, uint16_t out_crc = 0)
{
    Bytes a = {'Q', 'E', 'B', 1};
    for (uint32_t v : {claimed, static_cast<uint32_t>(body.size())})
        for (int i = 3; i >= 0; --i)
            a.push_back(static_cast<uint8_t>(v >> (8 * i)));
    const uint16_t packed_data_crc = qeb::crc16_block(body.data(), body.size());
    for (uint16_t v : {out_crc, packed_data_crc}) {
        a.push_back(static_cast<uint8_t>(v >> 8));
        a.push_back(static_cast<uint8_t>(v));
    }
    a.push_back(0);
    a.push_back(0);
    a.insert(a.end(), body.begin(), body.end());
    return a;
}

// The bound counts what is written, not what headers say: an archive whose
// header understates its size is stopped at the bound and removed, and fake
// headers that claim much take nothing.
TEST_F(QebExtract, BoundCountsBytesWritten)
{
    const Bytes a_lot(4 << 20, 'A');
    Bytes liar = packed(a_lot);
    Bytes lie_header = header_over({}, 300);
    std::copy(lie_header.begin() + 4, lie_header.begin() + 8, liar.begin() + 4);
    Bytes lies;
    for (int i = 0; i < 10; ++i)
        place(&lies, lies.size(), liar);
    write("lies.img", lies);
    qeb_test::RunResult r;
    for (const char* jobs : {"1", "4"}) {
        const std::string out = std::string("out") + jobs;
        r = qeb("extract -j " + std::string(jobs) + " -C " + out + " --max-output 6M lies.img");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("qeb: output limit of 6.0 MiB reached"), std::string::npos) << r.err;
        uint64_t total = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_ / out)) {
            EXPECT_EQ(e.path().extension(), ".unp") << e.path();
            EXPECT_EQ(read(out + "/" + e.path().filename().string()), a_lot) << e.path();
            total += std::filesystem::file_size(e.path());
        }
        // One job: the first fits and the next is removed; jobs side by side
        // may all be stopped at once, but never leave a part of a file.
        if (jobs[0] == '1')
            EXPECT_EQ(total, a_lot.size());
        else
            EXPECT_LE(total, a_lot.size());
    }

    Bytes fakes;
    for (int i = 0; i < 80; ++i)
        place(&fakes, fakes.size(), header_over(random_bytes(2200, 100 + i), 30 << 20));
    const uint64_t real_at = fakes.size();
    place(&fakes, real_at, packed(p1_));
    write("fakes.img", fakes);
    r = qeb("extract -q -C fakes --max-output 1M fakes.img");
    EXPECT_EQ(r.exit_code, 1);  // the fakes fail their CRC
    EXPECT_EQ(r.err.find("output limit"), std::string::npos) << r.err;
    char name[32];
    std::snprintf(name, sizeof name, "fakes/%llx.unp", static_cast<unsigned long long>(real_at));
    EXPECT_EQ(read(name), p1_);
}

TEST_F(QebExtract, FileLimit)
{
    auto r = qeb("extract -j 1 -r -k 1d2c -C out --max-files 2 disc.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("qeb: file limit of 2 reached: stopped, complete files kept (raise it "
                         "with --max-files N)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read("out/0100.unp"), p1_);
    EXPECT_EQ(read("out/2000.unp"), k_);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "out"),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_EQ(qeb("extract --max-files 0 disc.img").exit_code, 2);
}

// Many jobs write into one folder at once: each temporary name is new.
TEST_F(QebExtract, ManyJobsAllSucceed)
{
    const Bytes tiny = packed(text_bytes(3, 7));
    Bytes image;
    for (int i = 0; i < 2000; ++i)
        place(&image, image.size(), tiny);
    write("many.img", image);
    auto r = qeb("extract -j 1024 -C out many.img");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "qeb: many.img: 2000 extracted into out\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "out"),
                            std::filesystem::directory_iterator()),
              2000);
}

// A run that ends on a signal, or on a closed pipe, leaves no temporary file.
TEST_F(QebExtract, EndingSignalsLeaveNothingBehind)
{
#ifdef _WIN32
    SKIP_ON_WINDOWS("POSIX signals and pipes (the console's Ctrl+C has a test with QEB_dravlet)");
#else
    namespace fs = std::filesystem;
    // Archives whose headers say little but which write 4 MiB each, slowly
    // enough to be caught in the middle.
    Bytes liar = packed(Bytes(4 << 20, 'A'));
    liar[4] = liar[5] = liar[7] = 0;
    liar[6] = 0x40;
    Bytes slow;
    for (int i = 0; i < 40; ++i)
        place(&slow, slow.size(), liar);
    write("slow.img", slow);
    auto temps = [&](const char* folder) {
        long n = 0;
        for (const auto& e : fs::directory_iterator(dir_ / folder))
            n += e.path().filename().string().rfind(".qeb", 0) == 0;
        return n;
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const char* jobs : {"1", "8"}) {
            fs::remove_all(dir_ / "out");
            fs::create_directories(dir_ / "out");
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (chdir(dir_.c_str()) != 0)
                    _exit(99);
                execl(QEB_PATH, QEB_PATH, "extract", "-q", "-j", jobs, "-C", "out", "slow.img",
                      static_cast<char*>(nullptr));
                _exit(98);
            }
            for (int i = 0; i < 5000 && temps("out") == 0; ++i)
                usleep(200);
            kill(child, sig);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
            EXPECT_EQ(temps("out"), 0) << sig << " -j " << jobs;
        }
    }
    const Bytes tiny = packed(text_bytes(3, 7));
    Bytes image;
    for (int i = 0; i < 3000; ++i)
        place(&image, image.size(), tiny);
    write("many.img", image);
    for (int i = 0; i < 3; ++i) {
        fs::remove_all(dir_ / "pipe");
        shell("'" QEB_PATH "' extract --json -j 8 -C pipe many.img | head -c 10 >/dev/null");
        EXPECT_EQ(temps("pipe"), 0) << i;
    }
#endif
}

Bytes prose(size_t words, uint32_t seed);

TEST_F(QebTool, FindKeyForRandomKeys)
{
    std::random_device device;
    const uint32_t seed = device();
    std::mt19937 rng(seed);
    for (int i = 0; i < 6; ++i) {
        const uint16_t key = static_cast<uint16_t>(1 + rng() % 0xFFFF);
        char key_hex[8];
        std::snprintf(key_hex, sizeof key_hex, "%04X", key);
        const std::string method = i % 2 == 0 ? "1" : "2";
        // Words, not a few lines copied over and over: enough literals to tell the key.
        Bytes data = i < 4 ? prose(400 + 200 * i, i) : random_bytes(3000, rng());
        Bytes archive = packed(data, "-m " + method + " -k " + key_hex);
        Bytes image = random_bytes(0x77, rng());
        place(&image, 0x77, archive);
        write("keyed.img", image);
        auto r = qeb("findkey -i 77 keyed.img");
        ASSERT_EQ(r.exit_code, 0) << "seed " << seed << " key " << key_hex << r.err;
        std::vector<std::string> keys;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            keys.push_back(line.substr(0, line.find(' ')));
        EXPECT_NE(std::find(keys.begin(), keys.end(), key_hex), keys.end())
            << "seed " << seed << " key " << key_hex << " found " << r.out;
        // Each key found passes the unpacker's check (a few of them, and the one used).
        std::vector<std::string> some(keys.begin(),
                                      keys.begin() + std::min<size_t>(4, keys.size()));
        some.push_back(key_hex);
        for (const std::string& k : some) {
            auto t = qeb("test -q -i 77 -k " + k + " keyed.img");
            EXPECT_EQ(t.exit_code, 0) << "seed " << seed << " key " << k;
        }
        auto json = qeb("findkey --json -q -i 0x77 keyed.img");
        std::vector<Json> objects = json_lines(json.out);
        ASSERT_EQ(objects.size(), 1u);
        const Json& j = objects[0];
        EXPECT_EQ(j["result"], "found");
        EXPECT_EQ(j["scrambled"], true);
        EXPECT_EQ(j["keys_hex"].size(), keys.size());
        EXPECT_NE(std::find(j["keys"].begin(), j["keys"].end(), key), j["keys"].end());
        EXPECT_GE(j["decodes"].get<int>(), 17);
        EXPECT_LE(j["decodes"].get<int>(), 24);
        // Text ranks its own key first, clearly.
        if (i < 4) {
            EXPECT_EQ(j["keys"][0], key) << "seed " << seed;
            EXPECT_EQ(j["ambiguous"], false) << "seed " << seed;
        }
        EXPECT_EQ(j["ranking"].size(), keys.size());
        EXPECT_EQ(j["ranking"][0]["key_hex"], keys[0]);
        if (!j["ambiguous"].get<bool>()) {
            EXPECT_EQ(json.err, "");
        }
    }
}

TEST_F(QebTool, FindKeyOfAnArchiveThatDoesNotTellItsKey)
{
    // A run of one byte whose CRC does not change with the byte: every key
    // passes, in a bounded number of decodes, and the listing is bounded too.
    write("run.pck", packed(Bytes(65534, 'A'), "-k 1234"));
    auto r = qeb("findkey --json -q run.pck");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<Json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 1u);
    const Json& j = objects[0];
    EXPECT_EQ(j["ambiguous"], true);
    EXPECT_EQ(j["found"], 65535);
    EXPECT_EQ(j["same_bytes"], 256);
    EXPECT_EQ(j["keys"].size(), 256u);
    EXPECT_LE(j["decodes"].get<int>(), 23);
    EXPECT_NE(r.err, "");  // said even with -q
}

TEST_F(QebTool, FindKeyWithoutAKeyToFind)
{
    write("plain.pck", packed(sample_text()));
    Bytes damaged = packed(sample_text(), "-k 1234");
    damaged[25] ^= 1;
    write("damaged.pck", damaged);
    const struct {
        const char* file;
        const char* result;
        const char* message;
    } cases[] = {
        {"plain.pck", "not_scrambled", "qeb: plain.pck: not scrambled: no key needed\n"},
        {"damaged.pck", "packed_crc",
         "qeb: damaged.pck: corrupted input data (the packed CRC does not match)\n"},
    };
    for (const auto& c : cases) {
        auto r = qeb(std::string("findkey ") + c.file);
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err, c.message);
        auto j = json_lines(qeb(std::string("findkey --json ") + c.file).out);
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0]["result"], c.result);
        EXPECT_TRUE(j[0]["keys"].empty());
    }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(QebTool, BoundedMemory)
{
    SKIP_ON_WINDOWS("the address space is bounded with a POSIX shell's ulimit");
    // Scanning a large sparse image fits in a small address space; running
    // out of memory is a message, not a crash.
    write("data.pck", packed(sample_text()));
    {
        std::ofstream(dir_ / "huge.img").close();
        std::filesystem::resize_file(dir_ / "huge.img", uint64_t{3} << 30);
    }
    auto r = shell("ulimit -v 60000; '" QEB_PATH "' scan -q huge.img");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    write("big.bin", random_bytes(20 << 20, 9));
    auto oom = shell("ulimit -v 40000; '" QEB_PATH "' pack -q big.bin");
    EXPECT_EQ(oom.exit_code, 1);
    EXPECT_EQ(oom.err, "qeb: out of memory\n");
    EXPECT_FALSE(exists("big.bin.pck"));
}
#endif

}  // namespace

namespace {

// Text of varied words, so that a key finder can tell its key from others.
Bytes prose(size_t words, uint32_t seed)
{
    static const char* const vocabulary[] = {
        "archive", "disc",  "image", "sector", "track",  "header", "offset", "packed",
        "window",  "match", "byte",  "stream", "method", "key",    "table",  "chunk",
        "the",     "of",    "and",   "a",      "to",     "in",     "is",     "that",
        "read",    "write", "sound", "level",  "sprite", "music",  "data",   "file"};
    std::mt19937 rng(seed);
    std::string text;
    for (size_t i = 0; i < words; ++i) {
        std::string word = vocabulary[rng() % 32];
        if (rng() % 9 == 0)
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        text += word + (rng() % 11 == 0 ? ".\n" : rng() % 7 == 0 ? ", " : " ");
        if (rng() % 13 == 0)
            text += std::to_string(rng() % 4096) + " ";
    }
    return Bytes(text.begin(), text.end());
}

}  // namespace

// Scrambled archives under two keys beside plain and damaged ones.
class QebExtractKeys : public QebTool {
   protected:
    void SetUp() override
    {
        QebTool::SetUp();
        plain_ = prose(1500, 1);
        first_ = prose(1800, 2);
        second_ = prose(1600, 3);
        Bytes damaged = with_damaged_stream(packed(prose(1700, 4), "-k 1d2c"));
        Bytes image = random_bytes(0x100, 11);
        place(&image, 0x100, packed(plain_));
        place(&image, 0x2000, packed(first_, "-k 1d2c"));
        place(&image, 0x6000, packed(second_, "-m 2 -k beef"));
        clean_ = image;
        clean_.resize(0xa000, 0);
        write("clean.img", clean_);
        place(&image, 0xa000, damaged);
        write("keys.img", image);
    }
    Bytes plain_, first_, second_, clean_;
};

TEST_F(QebExtractKeys, EachScrambledArchiveTakesTheKeyThatUnpacksIt)
{
    // One key for each archive, given as a list or one by one, in any order.
    for (const char* keys :
         {"-k 1d2c,beef", "-k beef -k 1d2c", "--find-keys", "-k 1d2c --find-keys"}) {
        std::filesystem::remove_all(dir_ / "out");
        auto r = qeb(std::string("extract --json -C out ") + keys + " keys.img");
        EXPECT_EQ(r.exit_code, 1) << keys << r.err;
        EXPECT_EQ(read("out/0100.unp"), plain_) << keys;
        EXPECT_EQ(read("out/2000.unp"), first_) << keys;
        EXPECT_EQ(read("out/6000.unp"), second_) << keys;
        EXPECT_FALSE(exists("out/a000.unp")) << keys;
        std::vector<Json> all = json_lines(r.out);
        ASSERT_EQ(all.size(), 4u) << keys;
        const bool searched = std::string(keys).find("find") != std::string::npos;
        EXPECT_TRUE(all[0]["key"].is_null());
        EXPECT_EQ(all[1]["key_hex"], "1D2C") << keys;
        EXPECT_EQ(all[1]["key"], 0x1d2c) << keys;
        EXPECT_EQ(all[2]["key_hex"], "BEEF") << keys;
        EXPECT_EQ(all[1]["key_found"], std::string(keys) == "--find-keys") << keys;
        EXPECT_EQ(all[2]["key_found"], searched) << keys;
        EXPECT_EQ(all[3]["result"], "unpacked_crc") << keys;
        EXPECT_TRUE(all[3]["output"].is_null()) << keys;
    }
}

// A failure under keys says they may be wrong; without a key, the key finder
// is pointed to.
TEST_F(QebExtractKeys, FailuresSayTheKeyMayBeWrong)
{
    const struct {
        const char* keys;
        const char* err;
    } cases[] = {
        {"",
         "qeb: keys.img: 0x2000: decryption key required (find it with qeb findkey)\n"
         "qeb: keys.img: 0x6000: decryption key required (find it with qeb findkey)\n"
         "qeb: keys.img: 0xa000: decryption key required (find it with qeb findkey)\n"
         "qeb: keys.img: 1 extracted, 3 failed (3 key required) into out\n"},
        {"-k 1d2c",
         "qeb: keys.img: 0x6000: CRC check failed under key 1D2C (the key may be wrong)\n"
         "qeb: keys.img: 0xa000: CRC check failed under key 1D2C (the key may be wrong)\n"
         "qeb: keys.img: 2 extracted, 2 failed (2 CRC check failed) into out\n"},
        {"-k 1d2c,beef",
         "qeb: keys.img: 0xa000: CRC check failed under keys 1D2C, BEEF (the keys may be wrong)\n"
         "qeb: keys.img: 3 extracted, 1 failed (1 CRC check failed) into out\n"},
        {"--find-keys",
         "qeb: keys.img: 0xa000: no key unpacks it with a matching CRC\n"
         "qeb: keys.img: 3 extracted, 1 failed (1 CRC check failed) into out\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir_ / "out");
        auto r = qeb(std::string("extract -C out ") + c.keys + " keys.img");
        EXPECT_EQ(r.exit_code, 1) << c.keys;
        EXPECT_EQ(r.err, c.err) << c.keys;
    }
    EXPECT_EQ(qeb("extract -k 1d2c,0 keys.img").exit_code, 2);
    EXPECT_EQ(qeb("extract -k 1d2c, keys.img").exit_code, 2);
}

// When the key finder cannot tell the key, --find-keys unpacks nothing and
// names the keys to choose from; the right one given with -k unpacks it.
TEST_F(QebExtractKeys, AKeyThatDoesNotStandOutIsNotTaken)
{
    // Random bytes around one match: some of them keep their key to themselves.
    Bytes noise;
    bool told = true;
    for (uint32_t seed = 21; seed < 31 && told; ++seed) {
        noise = random_bytes(4000, seed);
        noise.insert(noise.end(), noise.begin(), noise.begin() + 1500);
        Bytes tail = random_bytes(2000, seed + 100);
        noise.insert(noise.end(), tail.begin(), tail.end());
        Bytes image = random_bytes(0x40, seed);
        place(&image, 0x40, packed(noise, "-k 4321"));
        write("noise.img", image);
        auto keys = json_lines(qeb("findkey --json -q -i 40 noise.img").out);
        ASSERT_EQ(keys.size(), 1u);
        told = !(keys[0]["ambiguous"] == true && keys[0]["found"] > keys[0]["same_bytes"]);
    }
    ASSERT_FALSE(told) << "no archive among those packed hides its key";

    auto r = qeb("extract --json -q --find-keys -C out noise.img");
    EXPECT_EQ(r.exit_code, 1);
    std::vector<Json> all = json_lines(r.out);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["result"], "key_ambiguous");
    EXPECT_NE(all[0]["message"].get<std::string>().find("4321"), std::string::npos)
        << all[0]["message"];
    EXPECT_TRUE(all[0]["output"].is_null());
    EXPECT_FALSE(exists("out/0040.unp"));
    r = qeb("extract -q -k 4321 -C out noise.img");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("out/0040.unp"), noise);
}

// A re-run with -n keeps what the first run wrote and counts it as kept.
TEST_F(QebExtractKeys, ReRunKeepsWhatIsThere)
{
    auto r = qeb("extract -C out -k 1d2c clean.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(exists("out/6000.unp"));
    write("out/0100.unp", {'m', 'i', 'n', 'e'});
    r = qeb("extract -n -C out -k 1d2c,beef clean.img");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "qeb: clean.img: 1 extracted, 2 kept (already there) into out\n");
    EXPECT_EQ(read("out/0100.unp"), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(read("out/6000.unp"), second_);

    r = qeb("extract -n --json -q -C out -k 1d2c,beef clean.img");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<Json> all = json_lines(r.out);
    ASSERT_EQ(all.size(), 3u);
    for (const Json& j : all) {
        EXPECT_EQ(j["result"], "skipped");
        EXPECT_NE(j["output"], nullptr);
    }
    // Without -n an existing file is a failure, as before.
    EXPECT_EQ(qeb("extract -q -C out -k 1d2c,beef clean.img").exit_code, 1);
#ifndef _WIN32  // no FIFOs there
    // A FIFO standing there is kept and not looked into (nothing waits for it).
    std::filesystem::remove(dir_ / "out/6000.unp");
    ASSERT_EQ(mkfifo((dir_ / "out/6000.unp").c_str(), 0600), 0);
    r = qeb("extract -n -r -q -C out -k 1d2c,beef clean.img");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "out/6000.unp"));
    EXPECT_EQ(qeb("extract -n -f -C out clean.img").exit_code, 2);
#endif
}

// Names are padded to the width of the image's last offset, so that they
// sort by offset; a nested extraction that fails leaves no folder.
TEST_F(QebExtractKeys, NamesSortAndFailedNestingLeavesNoFolder)
{
    Bytes damaged = with_damaged_stream(packed(prose(900, 5)));
    Bytes holds_damaged = random_bytes(0x20, 23);
    place(&holds_damaged, 0x20, damaged);
    Bytes image = random_bytes(0x3e9, 24);
    place(&image, 0x3e9, packed(holds_damaged));
    place(&image, 0x1000, packed(plain_));
    place(&image, 0x10010, packed(first_));
    write("wide.img", image);
    auto r = qeb("extract -r -C out wide.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("qeb: out/003e9.unp: 0x20: CRC check failed\n"), std::string::npos)
        << r.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "out"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"003e9.unp", "01000.unp", "10010.unp"}));
    EXPECT_EQ(read("out/003e9.unp"), holds_damaged);
    EXPECT_EQ(read("out/10010.unp"), first_);
}

// On a small file system the default bound leaves a margin and still lets
// the run write: it is not the free space less a fixed 1 GiB.
TEST_F(QebExtractKeys, DefaultBoundFitsASmallFileSystem)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "stick");
    const std::string stick = (dir_ / "stick").string();
#ifdef _WIN32
    GTEST_SKIP() << "not on Windows: a small file system is mounted as root";
#else
    if (geteuid() != 0 || shell("mount -t tmpfs -o size=8m tmpfs '" + stick + "'").exit_code != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
#endif
    struct Unmount {
        std::string at;
        ~Unmount()
        {
            std::system(("umount '" + at + "'").c_str());
        }
    } unmount{stick};
    auto r = qeb("extract -q -k 1d2c,beef -C stick/a clean.img");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("stick/a/6000.unp"), second_);

    // More than fits: stopped by the bound, before the file system is full.
    const Bytes a_lot(3 << 20, 'A');
    Bytes big;
    for (int i = 0; i < 4; ++i)
        place(&big, big.size(), packed(a_lot));
    write("big.img", big);
    r = qeb("extract -q -j 1 -C stick/b big.img");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("output limit of "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
    // 8 MiB less a twentieth: two of them, whole.
    int kept = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "stick/b")) {
        EXPECT_EQ(read("stick/b/" + e.path().filename().string()), a_lot) << e.path();
        ++kept;
    }
    EXPECT_EQ(kept, 2);
}
