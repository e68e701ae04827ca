// The command-line tool as a user meets it: switches, output names, and whole
// runs of the built binary with their exact texts and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/crc16.h"
#include "archive/format.h"
#include "binary_fixture.h"
#include "cli/output_name.h"
#include "cli/switches.h"
#include "io/output_file.h"
#include "stream_writer.h"

namespace fs = std::filesystem;
using qeb_test::Bytes;

namespace {

// --- switches -------------------------------------------------------------

struct SwitchCase {
    std::vector<std::string> args;  // after the program name
    uint16_t history_len;
    uint64_t input_skip;
    uint16_t lit_key;
    uint32_t stream_method;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    for (const std::string& a : c.args)
        *os << a << ' ';
}

class SwitchScan : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchScan, SetsTheContext)
{
    const SwitchCase& c = GetParam();
    std::vector<std::string> storage = {"QEB_dravlet"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    qeb::CommandLine ctx;
    qeb::scan_switches(static_cast<int>(storage.size()), argv.data(), &ctx);
    EXPECT_EQ(ctx.history_len, c.history_len);
    EXPECT_EQ(ctx.input_skip, c.input_skip);
    EXPECT_EQ(ctx.lit_key, c.lit_key);
    EXPECT_EQ(ctx.stream_method, c.stream_method);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwitchScan,
    ::testing::Values(
        SwitchCase{{"game.bin"}, 0xFFFF, 0, 0, 1},
        // From argument 2 on, whatever the file name starts with.
        SwitchCase{{"game.bin", "-d:2000"}, 0x2000, 0, 0, 1},
        SwitchCase{{"Pack.bin", "x", "-k:1234"}, 0xFFFF, 0, 0x1234, 1},
        SwitchCase{{"a", "-d:100"}, 0x400, 0, 0, 1},
        SwitchCase{{"a", "-d", "2000"}, 0x2000, 0, 0, 1},
        SwitchCase{{"a", "-d:", "2000"}, 0x2000, 0, 0, 1},
        SwitchCase{{"a", "-d=", "-k:55"}, 0xFFFF, 0, 0, 1},  // value taken, not a switch
        SwitchCase{{"a", "/dx1000", "/i:400"}, 0x1000, 0x400, 0, 1},
        SwitchCase{{"a", "-i:0x1F", "-m:2"}, 0xFFFF, 0x1F, 0, 2},
        SwitchCase{{"a", "-i:123456789a"}, 0xFFFF, 0x123456789a, 0, 1},
        SwitchCase{{"a", "-k:0", "-d:2000"}, 0xFFFF, 0, 0, 1},  // key 0 ends the scan
        SwitchCase{{"a", "-k:5", "-k:zz", "-m:2"}, 0xFFFF, 0, 5, 2},
        SwitchCase{{"a", "-k:zz", "-m:2"}, 0xFFFF, 0, 0, 1},
        SwitchCase{{"a", "-m:3", "-d:2000"}, 0xFFFF, 0, 0, 1},  // other method ends it
        SwitchCase{{"a", "-m:2", "-m:zz", "-d:800"}, 0x800, 0, 0, 2},
        SwitchCase{{"a", "-D:2000", "-d:zz"}, 0xFFFF, 0, 0, 1},
        SwitchCase{{"a", "-d:300", "-d:zz"}, 0x400, 0, 0, 1},
        SwitchCase{{"a", "-X", "-d:2000", "-d:800"}, 0x800, 0, 0, 1},  // -X eats -d:2000
        SwitchCase{{"a", "-", "-k:9", "-m:2"}, 0xFFFF, 0, 0, 2},
        SwitchCase{{"a", "-m:2", "-k"}, 0xFFFF, 0, 0, 2},  // missing value ends it
        SwitchCase{{"a", "d:2000", "-k:FFFF"}, 0xFFFF, 0, 0xFFFF, 1}));

// --- output names ---------------------------------------------------------

TEST(OutputName, ExtensionOfTheLastPathComponent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"archive.bin", "archive.unp"},
        {"archive", "archive.unp"},
        {"x.tar.bin", "x.tar.unp"},
        {"name.", "name.unp"},
        {"my.dir/game", "my.dir/game.unp"},
        {"dir.old/data.bin", "dir.old/data.unp"},
        {"./game", "./game.unp"},
        {"../x/game", "../x/game.unp"},
        {"../data", "../data.unp"},
        {".hidden", ".hidden.unp"},
        {"dir/.hidden", "dir/.hidden.unp"},
        {".hidden.bin", ".hidden.unp"},
        {"x.unp", "x.unp"},
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(qeb::output_name_for(input), output) << input;
    std::string long_stem(400, 'n');
    EXPECT_EQ(qeb::output_name_for((long_stem + ".bin").c_str()), long_stem + ".unp");
}

// On Windows '\\' separates too, and a drive's "C:" is not part of the name;
// elsewhere both are ordinary characters of a name.
TEST(OutputName, WindowsSeparatorsAndDrives)
{
    const std::pair<const char*, const char*> cases[] = {
#ifdef _WIN32
        {"dir.old\\data", "dir.old\\data.unp"},
        {"C:\\games.v2\\disc.iso", "C:\\games.v2\\disc.unp"},
        {"C:disc.iso", "C:disc.unp"},
        {"C:.hidden", "C:.hidden.unp"},
        {"D:/x.y/game", "D:/x.y/game.unp"},
        {"\\\\server\\share.v2\\rom", "\\\\server\\share.v2\\rom.unp"},
        {"1:.bin", "1:.unp"},
#else
        {"dir.old\\data", "dir.unp"},
        {"C:.hidden", "C:.unp"},
#endif
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(qeb::output_name_for(input), output) << input;
}

// --- whole runs of the binary ---------------------------------------------

const std::string RULE = "-----------------------------------------------------------\n";
const std::string BANNER = "\n" + RULE + "                QEB_dravlet 1.0 - QEB unpacker\n" + RULE;

Bytes header_around(uint8_t method, const Bytes& body, const Bytes& unpacked)
{
    Bytes a = {'Q', 'E', 'B', method};
    auto put = [&a](uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            a.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(static_cast<uint32_t>(unpacked.size()), 4);
    put(static_cast<uint32_t>(body.size()), 4);
    put(qeb::crc16_block(unpacked.data(), unpacked.size()), 2);
    put(qeb::crc16_block(body.data(), body.size()), 2);
    put(0x0001, 2);
    for (uint8_t b : body)
        a.push_back(b);
    return a;
}

// "abababab" in method 1: a run, an overlapping match and an empty last run.
const Bytes M1_PACKED = {0x8C, 0x80, 0x10, 0x10, 0x04, 0x00, 0x42, 0x00, 0x20, 0x00, 0x61, 0x62};
const Bytes M1_TEXT = {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'};
// "A" in method 2, literals scrambled with key 0x1234 (0x41 ^ 0x34).
const Bytes M2_KEYED_PACKED = {0x5E, 0x75, 0x00};

class Binary : public qeb_test::BinaryTest {
   protected:
    qeb_test::RunResult run(const std::string& args, const std::string& stdin_text = "")
    {
        return BinaryTest::run(QEB_DRAVLET_PATH, args, stdin_text);
    }
};

TEST_F(Binary, NoArgumentShowsUsageAndWaits)
{
    auto r = run("", "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER +
                         "   Compression type: Huffman + LZ77\n"
                         "   Unpacks QEB archives: an 18-byte header, CRC-16 checks\n"
                         "   and an LZ77 bit stream in one of two methods:\n"
                         "   1 with Huffman tables per chunk, 2 with fixed codes.\n"
                         "   Scrambled archives unpack with their key (-k).\n\n"
                         " Info:\n"
                         " This program is only an QEB decompressor.\n\n"
                         " Usage: QEB_dravlet.exe [inputfile]\n\n"
                         " The input file may have no extension, but it must not\n"
                         " contain spaces. If the file name contains a space,\n"
                         " enclose the name in quotation marks. The unpacked file\n"
                         " will have the *.unp extension.\n\n"
                         " Example:  QEB_Dravlet.exe filename.bin\n"
                         "           QEB_Dravlet.exe filename\n"
                         "           QEB_Dravlet.exe \"file name\"\n\n" +
                         RULE + "\n        Press Enter to exit...");
    EXPECT_EQ(r.err, "");
}

TEST_F(Binary, UnpacksAndReports)
{
    write("game.bin", header_around(1, M1_PACKED, M1_TEXT));
    write("game.unp", {'o', 'l', 'd'});
    auto r = run("game.bin");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, BANNER +
                         "\nFile successfully unpacked!\n\n"
                         "Original size: 8 bytes, Packed size: 30 bytes\n"
                         "Output file: game.unp\n");
    EXPECT_EQ(read("game.unp"), M1_TEXT);
    // Nothing but the output is left behind.
    EXPECT_EQ(entries(), 2);
}

TEST_F(Binary, PackedSizeCountsFromTheOffset)
{
    Bytes image(0x400, 0xEE);
    Bytes archive = header_around(1, M1_PACKED, M1_TEXT);
    image.insert(image.end(), archive.begin(), archive.end());
    image.insert(image.end(), 5, 0x77);  // bytes after the archive are allowed
    write("disc.img", image);
    auto r = run("disc.img -i 400");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Original size: 8 bytes, Packed size: 35 bytes\n"), std::string::npos);
    EXPECT_EQ(read("disc.unp"), M1_TEXT);
}

TEST_F(Binary, OutputNamedInAFolderWithADot)
{
    fs::create_directory(dir_ / "my.dir");
    write("my.dir/game", header_around(1, M1_PACKED, M1_TEXT));
    write("my.unp", {'o', 't', 'h', 'e', 'r'});
    auto r = run("my.dir/game");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Output file: my.dir/game.unp\n"), std::string::npos);
    EXPECT_EQ(read("my.dir/game.unp"), M1_TEXT);
    EXPECT_EQ(read("my.unp"), (Bytes{'o', 't', 'h', 'e', 'r'}));
}

// An output that is the input itself, by name or through a link, is refused
// and the archive left as it was.
TEST_F(Binary, OutputThatIsTheInputIsRefused)
{
    const Bytes archive = header_around(1, M1_PACKED, M1_TEXT);
    write("x.unp", archive);
    auto r = run("x.unp");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, BANNER + "Cannot create output file: x.unp\n");
    EXPECT_EQ(read("x.unp"), archive);

    // Symbolic links need a privilege on Windows (and Wine 8 has none).
#ifndef _WIN32
    write("y.bin", archive);
    fs::create_symlink("y.bin", dir_ / "y.unp");
    auto linked = run("y.bin");
    EXPECT_EQ(linked.exit_code, 255);
    EXPECT_EQ(linked.out, BANNER + "Cannot create output file: y.unp\n");
    EXPECT_EQ(read("y.bin"), archive);
    EXPECT_TRUE(fs::is_symlink(dir_ / "y.unp"));
#else
    write("y.bin", archive);
#endif

    fs::create_hard_link(dir_ / "y.bin", dir_ / "z.unp");
    EXPECT_EQ(run("z.unp").exit_code, 255);
    EXPECT_EQ(read("y.bin"), archive);
#ifndef _WIN32
    EXPECT_EQ(entries(), 4);
#else
    EXPECT_EQ(entries(), 3);
#endif
}

// Links that point nowhere are refused and left alone: a planted link must
// not make a run create a file where it points.
TEST_F(Binary, DanglingLinksAndLoopsAreRefused)
{
    SKIP_ON_WINDOWS("symbolic links need a privilege (and Wine 8 has none)");
    write("g.bin", header_around(1, M1_PACKED, M1_TEXT));
    write("h.bin", header_around(1, M1_PACKED, M1_TEXT));
    fs::create_symlink("elsewhere/planted", dir_ / "g.unp");
    fs::create_symlink("h.unp", dir_ / "h.unp");
    for (const char* stem : {"g", "h"}) {
        auto r = run(std::string(stem) + ".bin");
        EXPECT_EQ(r.exit_code, 255) << stem;
        EXPECT_EQ(r.out, BANNER + "Cannot create output file: " + stem + ".unp\n") << stem;
        EXPECT_TRUE(fs::is_symlink(dir_ / (std::string(stem) + ".unp"))) << stem;
    }
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    EXPECT_EQ(entries(), 4);
}

// A FIFO or a device is written in place, never replaced by a regular file.
TEST_F(Binary, FifoAndDeviceOutputsAreWrittenInPlace)
{
#ifdef _WIN32
    SKIP_ON_WINDOWS("no FIFOs nor device files");
#else
    write("f.bin", header_around(1, M1_PACKED, M1_TEXT));
    ASSERT_EQ(mkfifo((dir_ / "f.unp").c_str(), 0600), 0);
    auto r = BinaryTest::run(
        "/bin/sh", std::string("-c \"cat f.unp > got & '") + QEB_DRAVLET_PATH + "' f.bin; wait\"");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(fs::status(dir_ / "f.unp").type(), fs::file_type::fifo);
    EXPECT_EQ(read("got"), M1_TEXT);

    // A link to a character device of our own (/dev/null's numbers), made
    // where the tests may make one.
    write("n.bin", header_around(1, M1_PACKED, M1_TEXT));
    if (mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        fs::create_symlink("null", dir_ / "n.unp");
        auto dev = run("n.bin");
        EXPECT_EQ(dev.exit_code, 0) << dev.out;
        EXPECT_EQ(fs::status(dir_ / "null").type(), fs::file_type::character);
        EXPECT_TRUE(fs::is_symlink(dir_ / "n.unp"));
    }
    // Nothing but what the test made is left: no temporary file.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().rfind(".qeb", 0), std::string::npos);
#endif
}

// The temporary file never grants more than the file it replaces, and as
// root it keeps that file's owner.
TEST_F(Binary, TemporaryFileNeverMoreOpenThanTheOutput)
{
#ifdef _WIN32
    SKIP_ON_WINDOWS("no POSIX modes nor owners");
#else
    write("p.bin", header_around(1, M1_PACKED, M1_TEXT));
    write("p.unp", {'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir_ / "p.unp").c_str(), 0600), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir_ / "p.unp").c_str(), 1234, 4321), 0);
    }
    // Before the first byte goes in, the temporary file already has the
    // final mode, and the old owner when the caller asks to keep it.
    for (bool keep_owner : {true, false}) {
        qeb::OutputRules rules;
        rules.keep_owner = keep_owner;
        qeb::OutputFile out;
        ASSERT_EQ(qeb::open_output((dir_ / "p.unp").string(), rules, &out),
                  qeb::WriteStatus::WRITTEN);
        struct stat temp;
        ASSERT_EQ(stat((dir_ / out.temp).c_str(), &temp), 0);
        EXPECT_EQ(temp.st_mode & 07777, 0600u);
        EXPECT_EQ(temp.st_size, 0);
        if (root) {
            EXPECT_EQ(temp.st_uid, keep_owner ? 1234u : 0u) << keep_owner;
            EXPECT_EQ(temp.st_gid, keep_owner ? 4321u : getegid()) << keep_owner;
        }
        qeb::discard_output(&out);
        EXPECT_EQ(entries(), 2);
    }

    auto r = run("p.bin");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    struct stat info;
    ASSERT_EQ(stat((dir_ / "p.unp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 4321u);
    }
    EXPECT_EQ(read("p.unp"), M1_TEXT);
#endif
}

TEST_F(Binary, ReplacedOutputKeepsItsModeAndLinks)
{
    SKIP_ON_WINDOWS("symbolic links need a privilege, and there are no POSIX modes");
    write("game.bin", header_around(1, M1_PACKED, M1_TEXT));
    write("kept.dat", {'o', 'l', 'd'});
    fs::permissions(dir_ / "kept.dat", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("kept.dat", dir_ / "game.unp");
    EXPECT_EQ(run("game.bin").exit_code, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "game.unp"));
    EXPECT_EQ(read("kept.dat"), M1_TEXT);
    EXPECT_EQ(fs::status(dir_ / "kept.dat").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries(), 3);
}

TEST_F(Binary, FailedWriteLeavesTheOldOutput)
{
    SKIP_ON_WINDOWS("the full disk is made with a POSIX shell's file-size limit");
    std::filesystem::copy_file(std::filesystem::path(QEB_EXAMPLES_DIR) / "sample.bin",
                               dir_ / "sample.bin");
    write("sample.unp", {'o', 'l', 'd'});
    // With SIGXFSZ ignored, writing past a file-size limit fails with EFBIG,
    // as a full disk would fail it.
    auto r = BinaryTest::run("/bin/sh", std::string("-c \"trap '' XFSZ; ulimit -f 1; exec '") +
                                            QEB_DRAVLET_PATH + "' sample.bin\"");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, BANNER + "\nCannot write output file: sample.unp\n");
    EXPECT_EQ(read("sample.unp"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entries(), 2);
}

TEST_F(Binary, OutputNameAtTheFileNameLimit)
{
    std::string stem(251, 'n');  // stem + ".unp" is 255 bytes, the usual limit
    write(stem + ".bin", header_around(1, M1_PACKED, M1_TEXT));
    EXPECT_EQ(run(stem + ".bin").exit_code, 0);
    EXPECT_EQ(read(stem + ".unp"), M1_TEXT);
}

// Windows names: '\\' and a drive letter in the path, letters beyond ASCII.
TEST_F(Binary, WindowsNamesOpenAndNameTheirOutput)
{
#ifndef _WIN32
    GTEST_SKIP() << "names of Windows";
#else
    const Bytes archive = header_around(1, M1_PACKED, M1_TEXT);
    fs::create_directory(dir_ / "v1.0");
    write("v1.0/game.bin", archive);
    auto r = run("v1.0\\game.bin");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Output file: v1.0\\game.unp\n"), std::string::npos) << r.out;
    EXPECT_EQ(read("v1.0/game.unp"), M1_TEXT);

    const std::string absolute = (dir_ / "v1.0" / "disc.iso").string();
    ASSERT_EQ(absolute[1], ':');
    write("v1.0/disc.iso", archive);
    EXPECT_EQ(run("'" + absolute + "'").exit_code, 0);
    EXPECT_EQ(read("v1.0/disc.unp"), M1_TEXT);

    // The UTF-8 code page of the manifest: the name reaches the tool whole,
    // also with letters that no single-byte code page has together.
    const std::string accented = "disque_\u00e9t\u00e9_\u0434\u0438\u0441\u043a";
    std::ofstream(dir_ / fs::u8path(accented + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
    auto wide = run(accented + ".bin");
    EXPECT_EQ(wide.exit_code, 0) << wide.out;
    EXPECT_NE(wide.out.find("Output file: " + accented + ".unp\n"), std::string::npos) << wide.out;
    std::ifstream out(dir_ / fs::u8path(accented + ".unp"), std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(out), {}), M1_TEXT);
    EXPECT_EQ(entries(), 3);
#endif
}

TEST_F(Binary, EmptyResultWritesAnEmptyFile)
{
    write("e.bin", header_around(3, {0x00, 0x00}, {}));  // method 3 produces nothing
    auto r = run("e.bin");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Original size: 0 bytes, Packed size: 20 bytes\n"), std::string::npos);
    ASSERT_TRUE(exists("e.unp"));
    EXPECT_TRUE(read("e.unp").empty());
}

TEST_F(Binary, KeyedArchiveNeedsItsKey)
{
    write("k.bin", header_around(2, M2_KEYED_PACKED, {'A'}));
    auto refused = run("k.bin");
    EXPECT_EQ(refused.exit_code, 10);
    EXPECT_EQ(refused.out, BANNER + "\nDecryption key required.\n");
    EXPECT_FALSE(exists("k.unp"));
    auto wrong = run("k.bin -k 1235");
    EXPECT_EQ(wrong.exit_code, 5);
    EXPECT_EQ(wrong.out, BANNER + "\nCRC check failed.\n");
    EXPECT_FALSE(exists("k.unp"));
    EXPECT_EQ(run("k.bin -k:1234").exit_code, 0);
    EXPECT_EQ(read("k.unp"), Bytes{'A'});
}

struct FailureCase {
    const char* name;
    Bytes file;
    const char* args;
    int exit_code;
    const char* message;
};

TEST_F(Binary, FailuresReportTheirTextAndCode)
{
    Bytes good = header_around(1, M1_PACKED, M1_TEXT);
    Bytes bad_magic = good;
    bad_magic[1] = 'e';
    Bytes bad_size = good;
    bad_size[11] += 1;
    Bytes bad_packed = good;
    bad_packed[20] ^= 0x01;
    Bytes bad_crc = good;
    bad_crc[13] ^= 0x01;
    const FailureCase cases[] = {
        {"short.bin", Bytes(good.begin(), good.begin() + 17), "short.bin", 6,
         "\nWrong QEB header.\n"},
        {"magic.bin", bad_magic, "magic.bin", 6, "\nWrong QEB header.\n"},
        {"size.bin", bad_size, "size.bin", 7, "\nWrong QEB header.\n"},
        {"body.bin", bad_packed, "body.bin", 4, "\nCorrupted input data.\n"},
        {"crc.bin", bad_crc, "crc.bin", 5, "\nCRC check failed.\n"},
        {"far.bin", good, "far.bin -i 1e", 6, "\nWrong QEB header.\n"},
        {"farther.bin", good, "farther.bin -i ffffffffff", 6, "\nWrong QEB header.\n"},
    };
    for (const FailureCase& c : cases) {
        write(c.name, c.file);
        std::string stem = std::string(c.name).substr(0, std::string(c.name).rfind('.'));
        write(stem + ".unp", {'k', 'e', 'e', 'p'});
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.out, BANNER + c.message) << c.name;
        EXPECT_EQ(read(stem + ".unp"), (Bytes{'k', 'e', 'e', 'p'})) << c.name;
        EXPECT_EQ(read(c.name), c.file) << c.name;
    }
}

TEST_F(Binary, MissingInput)
{
    auto r = run("nothing.bin");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, BANNER + "\nCannot open input file: nothing.bin\n");
    fs::create_directory(dir_ / "folder.bin");
    auto folder = run("folder.bin");
    EXPECT_EQ(folder.exit_code, 255);
    // A folder opens on POSIX systems, but cannot be read; not on Windows.
#ifdef _WIN32
    EXPECT_EQ(folder.out, BANNER + "\nCannot open input file: folder.bin\n");
#else
    EXPECT_EQ(folder.out, BANNER + "\nCannot read input file: folder.bin\n");
#endif
}

TEST_F(Binary, OutputThatCannotBeReplacedIsLeftAlone)
{
    write("d.bin", header_around(1, M1_PACKED, M1_TEXT));
    fs::create_directory(dir_ / "d.unp");
    write("d.unp/inside", {'x'});
    auto r = run("d.bin");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, BANNER + "Cannot create output file: d.unp\n");
    EXPECT_EQ(read("d.unp/inside"), Bytes{'x'});
    // No temporary file is left behind.
    EXPECT_EQ(entries(), 2);
}

}  // namespace

namespace {

// An archive far into a large image is read where it stands: nothing before
// it, nothing of the image's size, limits the offset.
TEST_F(Binary, ArchiveBeyondFourGiBOfASparseImage)
{
    const Bytes archive = header_around(1, M1_PACKED, M1_TEXT);
    const uint64_t offset = (uint64_t{5} << 30) + 123;
    {
        std::ofstream f(dir_ / "disc.img", std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(reinterpret_cast<const char*>(archive.data()),
                static_cast<std::streamsize>(archive.size()));
        f << "tail";
        ASSERT_TRUE(f.good());
    }
    auto r = run("disc.img -i 14000007B");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Original size: 8 bytes, Packed size: 34 bytes\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read("disc.unp"), M1_TEXT);
    // One byte further on there is no header.
    EXPECT_EQ(run("disc.img -i 14000007C").exit_code, 6);
}

// Many empty chunks with full code tables decode slowly, after the output's
// temporary file is created; the last chunk gives one byte.
Bytes slow_archive()
{
    qeb::Method1Writer w;
    w.flags(0, 0);
    while (w.bytes().size() < 4'000'000) {
        w.chunk(1);
        w.run({});
    }
    w.chunk(1);
    w.run({'z'});
    return qeb::make_archive(1, w.bytes(), w.expected());
}

bool has_temporary_file(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".qeb", 0) == 0)
            return true;
    return false;
}

// Waits up to `ms` milliseconds for a run's temporary file in dir.
bool temporary_file_appears(const fs::path& dir, int ms)
{
    for (int i = 0; i < ms; ++i) {
        if (has_temporary_file(dir))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return has_temporary_file(dir);
}

#ifdef _WIN32
// Under Wine a SIGINT to the process is the console's Ctrl+C: a POSIX shell,
// which Wine starts like a program, runs the tool and sends it.
TEST_F(Binary, CtrlCLeavesNothingBehind)
{
#ifndef QEB_WINE
    GTEST_SKIP() << "the Ctrl+C is sent through Wine, which does not run this test";
#else
    write("slow.bin", slow_archive());
    write("slow.unp", {'o', 'l', 'd'});
    std::string line = std::string("/bin/sh -c \"'") + QEB_WINE + "' '" + QEB_DRAVLET_HOST_PATH +
                       "' slow.bin >/dev/null 2>&1 & echo $! >pid; wait $!; echo $? >status\"";
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION shell;
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               dir_.string().c_str(), &start, &shell));
    CloseHandle(shell.hProcess);
    CloseHandle(shell.hThread);
    ASSERT_TRUE(temporary_file_appears(dir_, 8000)) << "no temporary file appeared";
    std::string pid(reinterpret_cast<const char*>(read("pid").data()), read("pid").size());
    std::string kill = "/bin/kill -INT " + pid.substr(0, pid.find('\n'));
    ASSERT_TRUE(CreateProcessA(nullptr, kill.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               dir_.string().c_str(), &start, &shell));
    CloseHandle(shell.hProcess);
    CloseHandle(shell.hThread);
    for (int i = 0; i < 10000 && read("status").empty(); ++i)
        Sleep(1);
    // STATUS_CONTROL_C_EXIT, as a POSIX shell sees it.
    EXPECT_EQ(read("status"), (Bytes{'5', '8', '\n'}));
    EXPECT_EQ(read("slow.unp"), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(has_temporary_file(dir_));
#endif
}
#endif

// A run stopped by SIGTERM, SIGINT or SIGHUP while it writes leaves no temporary file
// and no output, and an existing output stays as it was.
TEST_F(Binary, InterruptedRunLeavesNothingBehind)
{
#ifdef _WIN32
    SKIP_ON_WINDOWS("POSIX signals (the console's Ctrl+C has a test of its own)");
#else
    write("slow.bin", slow_archive());
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        write("slow.unp", {'o', 'l', 'd'});
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir_.c_str()) != 0)
                _exit(99);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            execl(QEB_DRAVLET_PATH, QEB_DRAVLET_PATH, "slow.bin", static_cast<char*>(nullptr));
            _exit(98);
        }
        // Wait for the temporary file, then stop the run.
        EXPECT_TRUE(temporary_file_appears(dir_, 4000)) << "no temporary file appeared";
        kill(child, sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(read("slow.unp"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(entries(), 2) << "only the archive and the old output";
    }
#endif
}

TEST_F(Binary, ShippedSamplesUnpackToTheirText)
{
    const std::filesystem::path examples = QEB_EXAMPLES_DIR;
    std::filesystem::copy_file(examples / "sample.bin", dir_ / "sample.bin");
    std::filesystem::copy_file(examples / "sample-keyed.bin", dir_ / "keyed.bin");
    std::filesystem::copy_file(examples / "sample.txt", dir_ / "sample.txt");
    EXPECT_EQ(run("sample.bin").exit_code, 0);
    EXPECT_EQ(read("sample.unp"), read("sample.txt"));
    EXPECT_EQ(run("keyed.bin").exit_code, 10);
    EXPECT_EQ(run("keyed.bin -k 5A17").exit_code, 0);
    EXPECT_EQ(read("keyed.unp"), read("sample.txt"));
}

}  // namespace
