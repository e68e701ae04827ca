// The worked examples of doc/format.md: each commented stream is rebuilt from
// its bits and raw bytes, compared with the bytes the document shows and with
// what the test encoder writes, and decoded by the library, so the document
// cannot drift from the code.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stream_writer.h"
#include "unpack_harness.h"

namespace qeb {
namespace {

struct Example {
    Bytes archive, packed, output;
    uint16_t key = 0;
    // Assembled from the bits and raw lines.
    Bytes rebuilt;
    int units_opened = 0;
    std::vector<std::string> unit_marks;  // "# word 1 (10 08) at packed offset 0"
};

std::string doc_text()
{
    std::ifstream in(QEB_FORMAT_DOC);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lays bits and raw bytes out as the decoder takes them: a new unit opens when
// a bit is wanted and none is pending, raw bytes go at the end.
struct Assembler {
    unsigned unit_bits;
    Bytes* out;
    size_t unit = 0;
    unsigned used;
    int* opened;

    void bit(bool b)
    {
        if (used == unit_bits) {
            unit = out->size();
            out->resize(out->size() + unit_bits / 8);
            used = 0;
            ++*opened;
        }
        if (b)
            (*out)[unit + used / 8] |=
                static_cast<uint8_t>(unit_bits == 16 ? 1u << (used % 8) : 0x80u >> used);
        ++used;
    }
};

Example parse_example(const std::string& doc, int method)
{
    Example e;
    const std::string mark = "<!-- checked example: method " + std::to_string(method) + " -->";
    size_t at = doc.find(mark);
    EXPECT_NE(at, std::string::npos) << mark;
    if (at == std::string::npos)
        return e;
    size_t begin = doc.find("```text\n", at);
    size_t end = doc.find("\n```", begin + 8);
    std::istringstream block(doc.substr(begin + 8, end - begin - 8));
    Assembler a{method == 1 ? 16u : 8u, &e.rebuilt, 0, method == 1 ? 16u : 8u, &e.units_opened};
    std::string line;
    while (std::getline(block, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        std::string rest;
        std::getline(fields, rest);
        if (kind == "archive") {
            Bytes b = hex_bytes(rest);
            e.archive.insert(e.archive.end(), b.begin(), b.end());
        } else if (kind == "packed") {
            Bytes b = hex_bytes(rest);
            e.packed.insert(e.packed.end(), b.begin(), b.end());
        } else if (kind == "output") {
            Bytes b = hex_bytes(rest);
            e.output.insert(e.output.end(), b.begin(), b.end());
        } else if (kind == "key") {
            e.key = static_cast<uint16_t>(std::stoul(rest, nullptr, 16));
        } else if (kind == "bits") {
            std::istringstream r(rest);
            std::string bits;
            r >> bits;
            for (char c : bits) {
                EXPECT_TRUE(c == '0' || c == '1') << line;
                a.bit(c == '1');
            }
        } else if (kind == "raw") {
            std::istringstream r(rest);
            std::string hex;
            r >> hex;
            e.rebuilt.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
        } else if (kind == "#") {
            if (rest.find(" at packed offset ") != std::string::npos)
                e.unit_marks.push_back(rest);
        } else {
            ADD_FAILURE() << "unknown line in the example: " << line;
        }
    }
    return e;
}

// "word 3 (00 31) at packed offset 4": those bytes stand there.
void expect_marks_hold(const Example& e)
{
    EXPECT_EQ(static_cast<int>(e.unit_marks.size()), e.units_opened) << "one mark per bit unit";
    for (const std::string& m : e.unit_marks) {
        size_t open = m.find('('), close = m.find(')');
        Bytes shown = hex_bytes(m.substr(open + 1, close - open - 1));
        size_t offset = std::stoul(m.substr(m.rfind(' ') + 1));
        ASSERT_LE(offset + shown.size(), e.packed.size()) << m;
        EXPECT_EQ(Bytes(e.packed.begin() + offset, e.packed.begin() + offset + shown.size()), shown)
            << m;
    }
}

void expect_example_holds(const Example& e, const Bytes& encoded)
{
    ASSERT_FALSE(e.packed.empty());
    EXPECT_EQ(e.rebuilt, e.packed) << "the commented bits and raw bytes";
    EXPECT_EQ(encoded, e.packed) << "the test encoder";
    expect_marks_hold(e);
    EXPECT_EQ(e.archive, make_archive(e.archive[3], e.packed, e.output)) << "the header";
    RunOutcome r = run_both_loops(e.archive, {.lit_key = e.key});
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(r.output, e.output);
    if (e.key != 0) {
        EXPECT_EQ(run_archive(e.archive).result, RESULT_KEY_REQUIRED);
    }
}

const Bytes HELLO = text_bytes("hello, hello!");

TEST(FormatDocument, Method1Example)
{
    const Example e = parse_example(doc_text(), 1);
    EXPECT_EQ(e.output, HELLO);
    Method1Writer w;
    w.flags(0, 0);
    w.chunk(2, {0, 1, 0, 1}, {0, 0, 0, 1}, {0, 0, 1});
    w.run(text_bytes("hello, "));
    w.match(7, 5);
    w.run(text_bytes("!"));
    EXPECT_EQ(w.expected(), HELLO);
    expect_example_holds(e, w.bytes());
}

TEST(FormatDocument, Method2Example)
{
    const Example e = parse_example(doc_text(), 2);
    EXPECT_EQ(e.output, HELLO);
    EXPECT_EQ(e.key, 0x5A17);
    Method2Writer w(0x5A17);
    w.flags(0, 1);
    for (uint8_t b : text_bytes("hello, "))
        w.literal(b);
    w.match(5, 7);
    w.literal('!');
    w.chunk_end(0);
    EXPECT_EQ(w.expected(), HELLO);
    expect_example_holds(e, w.bytes());
}

}  // namespace
}  // namespace qeb
