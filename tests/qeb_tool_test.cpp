// The qeb tool through its binary: packing with its flags and refusals,
// archives that QEB_dravlet unpacks exactly, and the info and scan commands.
#include <gtest/gtest.h>

#include <string>

#include "binary_fixture.h"

namespace {

using qeb_test::Bytes;

Bytes sample_text()
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i % 17) + ": the quick brown fox jumps\n";
    return Bytes(text.begin(), text.end());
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
};

TEST_F(QebTool, PacksWhatTheUnpackerRestores)
{
    const Bytes data = sample_text();
    const struct {
        const char* flags;
        const char* unpack_flags;
    } cases[] = {
        {"", ""},
        {"-l fast", ""},
        {"-m 2", ""},
        {"--method=2 --level=fast -k beef", "-k beef"},
        {"-m1 -kFFFF", "-k ffff"},
    };
    for (const auto& c : cases) {
        write("data.txt", data);
        auto packed = qeb(std::string("pack -q ") + c.flags + " data.txt");
        ASSERT_EQ(packed.exit_code, 0) << c.flags << packed.err;
        EXPECT_EQ(packed.err, "");
        ASSERT_TRUE(exists("data.pck")) << c.flags;
        auto unpacked = unpack(std::string("data.pck ") + c.unpack_flags);
        EXPECT_EQ(unpacked.exit_code, 0) << c.flags;
        EXPECT_EQ(read("data.unp"), data) << c.flags;
        std::filesystem::remove(dir_ / "data.pck");
        std::filesystem::remove(dir_ / "data.unp");
    }
}

TEST_F(QebTool, KeyedArchiveIsRefusedWithoutItsKey)
{
    write("data.txt", sample_text());
    ASSERT_EQ(qeb("pack -k 1234 data.txt").exit_code, 0);
    EXPECT_EQ(unpack("data.pck").exit_code, 10);
    EXPECT_EQ(unpack("data.pck -k 1235").exit_code, 5);
    EXPECT_FALSE(exists("data.unp"));
}

TEST_F(QebTool, ExistingOutputNeedsForce)
{
    write("data.txt", sample_text());
    write("data.pck", {'o', 'l', 'd'});
    auto refused = qeb("pack data.txt");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "qeb: data.pck: already exists (use -f to overwrite)\n");
    EXPECT_EQ(read("data.pck"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(qeb("pack -f -q data.txt").exit_code, 0);
    EXPECT_EQ(unpack("data.pck").exit_code, 0);
    EXPECT_EQ(read("data.unp"), sample_text());
    EXPECT_EQ(qeb("pack -q -o data.txt data.txt").exit_code, 1);  // never over its input
    EXPECT_EQ(read("data.txt"), sample_text());
}

TEST_F(QebTool, StandardStreams)
{
    write("data.txt", sample_text());
    ASSERT_EQ(
        run("/bin/sh", "-c \"'" QEB_PATH "' pack -q -o - - < data.txt > piped.bin\"").exit_code, 0);
    EXPECT_EQ(unpack("piped.bin").exit_code, 0);
    EXPECT_EQ(read("piped.unp"), sample_text());
}

TEST_F(QebTool, CommandLineErrors)
{
    write("data.txt", sample_text());
    const char* bad[] = {
        "",
        "frobnicate data.txt",
        "pack",
        "pack -m 3 data.txt",
        "pack -k 0 data.txt",
        "pack -k zz data.txt",
        "pack -k 10000 data.txt",
        "pack -l medium data.txt",
        "pack --bogus data.txt",
        "pack data.txt more.txt",
        "pack -o",
        "pack -",
    };
    for (const char* args : bad) {
        auto r = qeb(args);
        EXPECT_EQ(r.exit_code, 2) << args;
        EXPECT_EQ(r.err.rfind("qeb: ", 0), 0u) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    EXPECT_FALSE(exists("data.pck"));
    auto missing = qeb("pack nothing.txt");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "qeb: nothing.txt: No such file or directory\n");
    auto help = qeb("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: qeb pack"), std::string::npos);
}

TEST_F(QebTool, InfoChecksTheHeader)
{
    write("data.txt", sample_text());
    ASSERT_EQ(qeb("pack -q -m 2 -k 77 data.txt").exit_code, 0);
    auto good = qeb("info data.pck");
    EXPECT_EQ(good.exit_code, 0);
    EXPECT_NE(good.out.find("method:         2 (fixed codes)\n"), std::string::npos);
    EXPECT_NE(good.out.find("unpacked size:  " + std::to_string(sample_text().size()) + " bytes\n"),
              std::string::npos);
    EXPECT_NE(good.out.find("(matches)"), std::string::npos);
    EXPECT_NE(good.out.find("scrambled:      yes"), std::string::npos);
    Bytes damaged = read("data.pck");
    damaged[30] ^= 0x40;
    write("damaged.pck", damaged);
    auto bad = qeb("info damaged.pck");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("does not match"), std::string::npos);
}

TEST_F(QebTool, ScanFindsEmbeddedArchives)
{
    write("data.txt", sample_text());
    ASSERT_EQ(qeb("pack -q -o one.pck data.txt").exit_code, 0);
    ASSERT_EQ(qeb("pack -q -m 2 -o two.pck data.txt").exit_code, 0);
    Bytes image(0x100, 'Q');  // a run of the magic's first letter must not confuse it
    Bytes one = read("one.pck"), two = read("two.pck");
    image.insert(image.end(), one.begin(), one.end());
    image.resize(0x2345, 0);
    image.insert(image.end(), two.begin(), two.end());
    image.insert(image.end(), {'Q', 'E', 'B', 1, 0, 0});  // a stray magic near the end
    write("disc.img", image);
    auto r = qeb("scan disc.img");
    EXPECT_EQ(r.exit_code, 0);
    std::string n = std::to_string(sample_text().size());
    EXPECT_EQ(r.out, "0x00000100  method 1  unpacked " + n + "  packed " +
                         std::to_string(one.size() - 18) + "\n0x00002345  method 2  unpacked " + n +
                         "  packed " + std::to_string(two.size() - 18) + "\n");
    EXPECT_EQ(r.err, "2 archives found\n");
    EXPECT_EQ(unpack("disc.img -i 2345").exit_code, 0);
    EXPECT_EQ(read("disc.unp"), sample_text());
    write("plain.txt", sample_text());
    EXPECT_EQ(qeb("scan plain.txt").exit_code, 1);
}

}  // namespace
