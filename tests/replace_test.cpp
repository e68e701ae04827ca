// qeb replace and qeb pack --fit through the binary: a changed file goes back
// into its slot of an image, plain or scrambled, of either method; the image
// changes only inside the slot and --restore gives it back byte for byte,
// also after a run stopped between the undo file and the write; refusals
// and the no-fit case leave the image as it was, bytes and time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "binary_fixture.h"
#include "pack/pack.h"

namespace {

using qeb_test::Bytes;
using Json = nlohmann::json;

Bytes text(int lines, int seed)
{
    std::string t;
    for (int i = 0; i < lines; ++i)
        t += "entry " + std::to_string((i * 7 + seed) % 23) +
             " of the table: the quick brown fox " + std::to_string(i % 5) + "\n";
    return Bytes(t.begin(), t.end());
}

Bytes noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

Bytes pack(const Bytes& data, uint32_t method, uint16_t key, qeb::PackLevel level = qeb::PACK_BEST)
{
    Bytes archive;
    EXPECT_EQ(
        qeb::pack_archive(data.data(), data.size(), qeb::PackOptions{method, key, level}, &archive),
        qeb::PackResult::OK);
    return archive;
}

// The same text with one word changed: packs to about the same size.
Bytes edited(Bytes data)
{
    std::string s(data.begin(), data.end());
    s.replace(s.find("quick"), 5, "quack");
    return Bytes(s.begin(), s.end());
}

std::string hex(uint64_t v, bool upper = false)
{
    char t[24];
    std::snprintf(t, sizeof t, upper ? "%llX" : "%llx", static_cast<unsigned long long>(v));
    return t;
}

struct Slot {
    uint32_t method;
    uint16_t key;
    Bytes data;
    size_t offset = 0;
    size_t len = 0;
};

class Replace : public qeb_test::BinaryTest {
   protected:
    qeb_test::RunResult qeb(const std::string& args)
    {
        return run(QEB_PATH, args);
    }

    // An image of noise with the slots' archives in it, packed greedily as
    // an older packer would, so that a changed file fits.
    Bytes make_image(std::vector<Slot>* slots)
    {
        Bytes image = noise(3000, 1);
        uint32_t seed = 2;
        for (Slot& s : *slots) {
            Bytes a = pack(s.data, s.method, s.key, qeb::PACK_FAST);
            s.offset = image.size();
            s.len = a.size();
            image.insert(image.end(), a.begin(), a.end());
            Bytes gap = noise(1000 + 37 * seed, seed);
            ++seed;
            image.insert(image.end(), gap.begin(), gap.end());
        }
        write("disc.img", image);
        return image;
    }

    long long aged_ = 1000000000;  // the modification time age() sets, in seconds

    // Seconds of the modification time (on Windows from the file clock's epoch).
    long long mtime(const std::string& name)
    {
#ifdef _WIN32
        const auto since = std::filesystem::last_write_time(dir_ / name).time_since_epoch();
        return std::chrono::duration_cast<std::chrono::seconds>(since).count();
#else
        struct stat st;
        EXPECT_EQ(::stat((dir_ / name).c_str(), &st), 0);
        return st.st_mtim.tv_sec;
#endif
    }

    // An old modification time, so that any write would show.
    void age(const std::string& name)
    {
#ifdef _WIN32
        // Ten years back, in whole seconds of the file clock.
        using std::chrono::seconds;
        const auto now = std::filesystem::file_time_type::clock::now().time_since_epoch();
        aged_ = std::chrono::duration_cast<seconds>(now).count() - 315360000;
        std::filesystem::last_write_time(dir_ / name,
                                         std::filesystem::file_time_type(seconds(aged_)));
#else
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
#endif
    }

    void expect_untouched(const Bytes& image, const std::string& what)
    {
        EXPECT_EQ(read("disc.img"), image) << what;
        EXPECT_EQ(mtime("disc.img"), aged_) << what;
    }

    // What the slot at offset unpacks to in disc.img.
    Bytes slot_output(const Slot& s)
    {
        auto r = qeb("unpack -q -f -c -i " + hex(s.offset) +
                     (s.key != 0 ? " -k " + hex(s.key) : std::string()) + " disc.img");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return Bytes(r.out.begin(), r.out.end());
    }
};

TEST_F(Replace, RoundTripOnPlainAndScrambledSlotsOfBothMethods)
{
    std::vector<Slot> slots = {{1, 0, text(400, 1)},
                               {1, 0xBEEF, text(300, 2)},
                               {2, 0, text(350, 3)},
                               {2, 0x1234, text(250, 4)}};
    const Bytes original = make_image(&slots);
    for (size_t i = 0; i < slots.size(); ++i) {
        const Slot& s = slots[i];
        const std::string what = "slot " + std::to_string(i);
        write("disc.img", original);
        const Bytes changed = edited(s.data);
        write("new.txt", changed);
        // The second scrambled slot gets its key given, the first finds it.
        const std::string key = i == 3 ? " -k 1234" : "";
        auto r = qeb("replace disc.img -i " + hex(s.offset) + key + " --json new.txt");
        ASSERT_EQ(r.exit_code, 0) << what << r.err;
        Json j = Json::parse(r.out);
        EXPECT_EQ(j["result"], "replaced") << what;
        EXPECT_EQ(j["method"], s.method) << what;
        EXPECT_EQ(j["key"], s.key != 0 ? Json(s.key) : Json(nullptr)) << what;
        EXPECT_EQ(j["slot"], s.len) << what;
        EXPECT_EQ(j["spare"], s.len - j["size"].get<size_t>()) << what;
        const std::string undo = "disc.img.0x" + hex(s.offset, true) + ".undo";
        EXPECT_EQ(j["undo"], undo) << what;

        const Bytes image = read("disc.img");
        ASSERT_EQ(image.size(), original.size());
        for (size_t b = 0; b < image.size(); ++b)
            if (b < s.offset || b >= s.offset + s.len) {
                ASSERT_EQ(image[b], original[b]) << what << " changed outside the slot at " << b;
            }
        EXPECT_EQ(slot_output(s), changed) << what;

        r = qeb("replace --restore " + undo);
        ASSERT_EQ(r.exit_code, 0) << what << r.err;
        EXPECT_EQ(read("disc.img"), original) << what;
        // Once more: nothing left to do.
        r = qeb("replace --restore " + undo);
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_NE(r.err.find("already hold the old bytes"), std::string::npos) << r.err;
        std::filesystem::remove(dir_ / undo);
    }
}

TEST_F(Replace, NoFitLeavesTheImageUntouched)
{
    std::vector<Slot> slots = {{1, 0, text(400, 1)}};
    const Bytes image = make_image(&slots);
    write("new.txt", noise(4000, 9));  // random bytes do not pack
    age("disc.img");
    const long before = entries();
    auto r = qeb("replace disc.img -i " + hex(slots[0].offset) + " new.txt");
    EXPECT_EQ(r.exit_code, 1);
    const Bytes big = pack(noise(4000, 9), 1, 0);
    ASSERT_GT(big.size(), slots[0].len);
    // The smallest of any level; random data packs alike at every level.
    EXPECT_NE(r.err.find("qeb: new.txt: needs "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the slot at 0x" + hex(slots[0].offset, true) + " has "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" too many) at -l max; nothing written\n"), std::string::npos) << r.err;
    expect_untouched(image, "no fit");
    EXPECT_EQ(entries(), before);
}

TEST_F(Replace, NoFitMessageGivesTheBytesMissing)
{
    // A slot made one byte too small for what -l max gives.
    const Bytes data = text(400, 1);
    Bytes best = pack(data, 1, 0), max;
    ASSERT_EQ(
        qeb::pack_archive(data.data(), data.size(), qeb::PackOptions{1, 0, qeb::PACK_MAX}, &max),
        qeb::PackResult::OK);
    Bytes image = noise(2000, 3);
    image.insert(image.end(), best.begin(), best.end());
    image.resize(image.size() + 5000);
    write("disc.img", image);
    write("new.txt", data);
    auto r = qeb("replace disc.img -i 7D0 --slot " + std::to_string(max.size() - 1) + " new.txt");
    EXPECT_EQ(r.exit_code, 1);
    auto grouped = [](size_t v) {
        std::string d = std::to_string(v), out;
        for (size_t i = 0; i < d.size(); ++i) {
            if (i != 0 && (d.size() - i) % 3 == 0)
                out += ',';
            out += d[i];
        }
        return out;
    };
    EXPECT_EQ(r.err, "qeb: new.txt: needs " + grouped(max.size()) +
                         " bytes, the slot at 0x7D0 has " + grouped(max.size() - 1) +
                         " (1 too many) at -l max; nothing written\n");
    r = qeb("replace disc.img -i 7D0 --slot " + std::to_string(max.size()) + " --json new.txt");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["spare"], 0);
}

TEST_F(Replace, AStoppedRunLeavesAnImageThatRestoreMends)
{
    SKIP_ON_WINDOWS("the stop is asked for through a POSIX shell's environment");
    std::vector<Slot> slots = {{1, 0x5AA5, text(400, 1)}, {2, 0, text(400, 2)}};
    const Bytes original = make_image(&slots);
    for (const char* stop : {"after-undo", "mid-write"}) {
        for (const Slot& s : slots) {
            const std::string what = std::string(stop) + " method " + std::to_string(s.method);
            write("disc.img", original);
            write("new.txt", edited(s.data));
            auto r = run("/bin/sh", "-c 'QEB_REPLACE_TEST_STOP=" + std::string(stop) + " " +
                                        QEB_PATH + " replace disc.img -i " + hex(s.offset) +
                                        " --undo u.undo new.txt'");
            EXPECT_EQ(r.exit_code, 1) << what;
            ASSERT_TRUE(exists("u.undo")) << what;
            if (std::string(stop) == "mid-write") {
                EXPECT_NE(read("disc.img"), original) << what;
            }
            r = qeb("replace --restore u.undo");
            EXPECT_EQ(r.exit_code, 0) << what << r.err;
            EXPECT_EQ(read("disc.img"), original) << what;
            std::filesystem::remove(dir_ / "u.undo");
        }
    }
}

TEST_F(Replace, RestoreRefusesWhenTheRangeChangedSince)
{
    std::vector<Slot> slots = {{1, 0, text(400, 1)}};
    make_image(&slots);
    write("new.txt", edited(slots[0].data));
    ASSERT_EQ(
        qeb("replace disc.img -i " + hex(slots[0].offset) + " --undo u.undo new.txt").exit_code, 0);
    Bytes image = read("disc.img");
    image[slots[0].offset + 40] ^= 0x5A;  // neither the old nor the new byte
    write("disc.img", image);
    age("disc.img");
    auto r = qeb("replace --restore u.undo");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("changed since the replace; nothing written"), std::string::npos) << r.err;
    expect_untouched(image, "changed range");

    // A damaged undo file is refused too.
    Bytes undo = read("u.undo");
    undo[undo.size() / 2] ^= 1;
    write("u.undo", undo);
    r = qeb("replace --restore u.undo");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    expect_untouched(image, "damaged undo");
}

TEST_F(Replace, RefusalsComeBeforeAnythingIsWritten)
{
    // The third slot holds random bytes: neither their entropy nor FILE tells its key.
    std::vector<Slot> slots = {
        {1, 0, text(400, 1)}, {1, 0x0F0F, text(300, 2)}, {1, 0x3C3C, noise(1500, 8)}};
    const Bytes image = make_image(&slots);
    write("new.txt", edited(slots[0].data));
    write("noise.bin", noise(1500, 5));
    const std::string at = hex(slots[0].offset);
    std::filesystem::create_directory(dir_ / "folder");
    const struct {
        const char* what;
        std::string args;
        const char* message;
        bool read_only;
    } cases[] = {
        {"read-only image", "disc.img -i " + at + " new.txt", "read-only image", true},
        {"not a file", "folder -i 0 new.txt", "not a regular file or block device", false},
        {"no header at the offset", "disc.img -i 10 new.txt", "no valid archive at 0x10", false},
        {"offset past the end", "disc.img -i FFFFFF new.txt", "is past the end", false},
        {"slot past the end", "disc.img -i " + at + " --slot 1M new.txt", "runs past the end",
         false},
        {"key for a plain slot", "disc.img -i " + at + " -k 77 new.txt", "is not scrambled", false},
        {"wrong key for a scrambled slot", "disc.img -i " + hex(slots[1].offset) + " -k 77 new.txt",
         "does not unpack with key 0077", false},
        {"undo file exists", "disc.img -i " + at + " --undo new.txt new.txt", "already exists",
         false},
        {"no clear key", "disc.img -i " + hex(slots[2].offset) + " noise.bin",
         "none is clearly the one", false},
    };
    for (const auto& c : cases) {
        write("disc.img", image);
        age("disc.img");
        if (c.read_only)
            std::filesystem::permissions(dir_ / "disc.img", std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::group_read);
        const long before = entries();
        auto r = qeb("replace " + c.args);
        EXPECT_EQ(r.exit_code, 1) << c.what << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        if (c.read_only)
            std::filesystem::permissions(dir_ / "disc.img", std::filesystem::perms::owner_all);
        expect_untouched(image, c.what);
        EXPECT_EQ(entries(), before) << c.what;
    }
    EXPECT_EQ(qeb("replace disc.img new.txt").exit_code, 2);
}

TEST_F(Replace, DryRunPadAndSlot)
{
    std::vector<Slot> slots = {{2, 0, text(400, 1)}};
    const Bytes image = make_image(&slots);
    const Slot& s = slots[0];
    write("new.txt", edited(s.data));
    age("disc.img");
    auto r = qeb("replace disc.img -i " + hex(s.offset) + " --dry-run --json new.txt");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Json j = Json::parse(r.out);
    EXPECT_EQ(j["result"], "dry_run");
    EXPECT_EQ(j["undo"], nullptr);
    expect_untouched(image, "dry run");
    EXPECT_EQ(entries(), 2);

    // A slot that runs on over the gap, padded with FF: every byte of it is written.
    const size_t slot = s.len + 500;
    r = qeb("replace disc.img -i " + hex(s.offset) + " --slot " + std::to_string(slot) +
            " --pad FF --undo u.undo --json new.txt");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    j = Json::parse(r.out);
    const size_t size = j["size"];
    EXPECT_EQ(j["spare"], slot - size);
    const Bytes now = read("disc.img");
    for (size_t b = s.offset + size; b < s.offset + slot; ++b)
        ASSERT_EQ(now[b], 0xFF) << b;
    for (size_t b = s.offset + slot; b < now.size(); ++b)
        ASSERT_EQ(now[b], image[b]) << b;
    EXPECT_EQ(slot_output(s), edited(s.data));
    EXPECT_EQ(qeb("replace --restore u.undo").exit_code, 0);
    EXPECT_EQ(read("disc.img"), image);

    // -m puts the other method into the slot.
    std::filesystem::remove(dir_ / "u.undo");
    r = qeb("replace disc.img -i " + hex(s.offset) + " -m 1 --undo u.undo --json new.txt");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["method"], 1);
    EXPECT_EQ(read("disc.img")[s.offset + 3], 1);
    EXPECT_EQ(slot_output(s), edited(s.data));
}

TEST_F(Replace, PackFitJustAboveAndBelow)
{
    const Bytes data = text(500, 3);
    Bytes fast, max;
    ASSERT_EQ(
        qeb::pack_archive(data.data(), data.size(), qeb::PackOptions{1, 0, qeb::PACK_FAST}, &fast),
        qeb::PackResult::OK);
    ASSERT_EQ(
        qeb::pack_archive(data.data(), data.size(), qeb::PackOptions{1, 0, qeb::PACK_MAX}, &max),
        qeb::PackResult::OK);
    ASSERT_LT(max.size(), fast.size());
    write("data.txt", data);
    const struct {
        size_t fit;
        int exit_code;
        const char* level;
    } cases[] = {
        {fast.size(), 0, "fast"},
        {fast.size() + 1, 0, "fast"},
        {max.size(), 0, nullptr},
        {max.size() - 1, 1, nullptr},
    };
    for (const auto& c : cases) {
        auto r = qeb("pack -f --fit " + std::to_string(c.fit) + " -o out.pck data.txt");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.fit << r.err;
        if (c.exit_code == 0) {
            EXPECT_LE(read("out.pck").size(), c.fit);
            if (c.level != nullptr) {
                EXPECT_NE(r.err.find(std::string("-l ") + c.level), std::string::npos) << r.err;
            }
            EXPECT_EQ(qeb("unpack -f -q -o back.txt out.pck").exit_code, 0);
            EXPECT_EQ(read("back.txt"), data);
        } else {
            EXPECT_NE(r.err.find("(1 too many) at -l max; nothing written"), std::string::npos)
                << r.err;
        }
        std::filesystem::remove(dir_ / "out.pck");
    }
    EXPECT_EQ(qeb("pack -f --fit 1x -o out.pck data.txt").exit_code, 2);
    EXPECT_EQ(qeb("pack -f --fit 100 -o out.pck data.txt").exit_code, 1);
    EXPECT_FALSE(exists("out.pck"));
}

}  // namespace
