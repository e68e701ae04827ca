// QEB_dravlet where the platform matters: colours on a terminal (a pseudo
// terminal in raw mode, so the bytes arrive as written) and memory that
// cannot be had (an address-space limit).
#include <gtest/gtest.h>

#ifdef _WIN32
// Both need what only POSIX systems have; on Windows the colours are the
// console API's, and redirected runs show their texts in the other tests.
TEST(Terminal, ColoursAroundTheTexts)
{
    GTEST_SKIP() << "not on Windows: the colours are read from a pseudo terminal";
}
TEST(NoMemory, ReportedAndNothingWritten)
{
    GTEST_SKIP() << "not on Windows: the address space is bounded with a POSIX shell's ulimit";
}
#else

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "binary_fixture.h"
#include "stream_writer.h"

namespace {

using qeb_test::RunResult;

// The colours as the tool's attributes map to ANSI: 2 green, 3 cyan, 4 red,
// 6 yellow, 7 normal, 8 grey, 15 white.
const std::string GREEN = "\033[32m", CYAN = "\033[36m", RED = "\033[31m", YELLOW = "\033[33m",
                  NORMAL = "\033[0m", GREY = "\033[90m", WHITE = "\033[97m";

class Terminal : public qeb_test::BinaryTest {
   protected:
    // Runs the tool in the scratch directory with a pseudo terminal as its
    // standard input, output and error; `typed` is sent once it has started.
    RunResult run_on_terminal(const std::vector<std::string>& args, const std::string& typed = "")
    {
        struct termios raw;
        cfmakeraw(&raw);
        int master = -1;
        const std::string dir = dir_.string();
        std::vector<char*> argv = {const_cast<char*>(QEB_DRAVLET_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
        if (pid == 0) {
            if (chdir(dir.c_str()) == 0)
                execv(QEB_DRAVLET_PATH, argv.data());
            _exit(127);
        }
        RunResult r{-1000, "", ""};
        if (pid < 0)
            return r;
        if (!typed.empty()) {
            EXPECT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
        }
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                r.out.append(buf, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;  // EIO once the tool has closed its side
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(master);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
        return r;
    }
};

// Splits terminal output into its colour changes and the text without them.
std::vector<std::string> colours_of(const std::string& out, std::string* text)
{
    std::vector<std::string> colours;
    for (size_t i = 0; i < out.size();) {
        if (out[i] == '\033') {
            size_t end = out.find('m', i);
            colours.push_back(out.substr(i, end + 1 - i));
            i = end + 1;
        } else {
            *text += out[i++];
        }
    }
    return colours;
}

TEST_F(Terminal, ColoursAroundTheTexts)
{
    qeb::Method1Writer w;
    w.flags(0, 0);
    w.chunk(1);
    w.run({'o', 'k'});
    write("good.bin", qeb::make_archive(1, w.bytes(), w.expected()));
    write("bad.bin", qeb::Bytes(40, 'x'));
    struct Case {
        std::vector<std::string> args;
        std::string typed;
        int exit_code;
        std::vector<std::string> colours;
    };
    const std::vector<std::string> banner = {CYAN, NORMAL};
    auto after_banner = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), banner.begin(), banner.end());
        return rest;
    };
    const Case cases[] = {
        {{"good.bin"}, "", 0, after_banner({GREEN, NORMAL})},
        {{"bad.bin"}, "", 6, after_banner({RED, NORMAL})},
        {{"missing.bin"}, "", 255, after_banner({RED, NORMAL})},
        // The usage screen, row by row, and the Enter it waits for.
        {{},
         "\n",
         1,
         after_banner(
             {GREY, WHITE, RED, WHITE, GREEN, WHITE, WHITE, GREEN, NORMAL, YELLOW, NORMAL})},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += " '" + a + "'";
        SCOPED_TRACE(joined);
        RunResult on_terminal = run_on_terminal(c.args, c.typed);
        EXPECT_EQ(on_terminal.exit_code, c.exit_code);
        std::string text;
        EXPECT_EQ(colours_of(on_terminal.out, &text), c.colours);
        // Redirected, the same run writes the same texts and no colour.
        RunResult redirected = run(QEB_DRAVLET_PATH, joined, c.typed);
        EXPECT_EQ(redirected.exit_code, c.exit_code);
        EXPECT_EQ(text, redirected.out);
        EXPECT_EQ(redirected.out.find('\033'), std::string::npos);
    }
}

class NoMemory : public qeb_test::BinaryTest {
   protected:
    // The run under an address-space limit of `kib` KiB.
    RunResult run_limited(size_t kib, const std::string& file)
    {
        return run("/bin/sh", "-c 'ulimit -v " + std::to_string(kib) + " && exec \"" +
                                  QEB_DRAVLET_PATH + "\" " + file + "'");
    }
};

// Memory that cannot be had is reported as such and leaves no file behind.
// The limit is the least under which a run that stops at the header still
// ends normally: the same start, but without the buffers of decoding, the
// one large allocation, which then fails.
TEST_F(NoMemory, ReportedAndNothingWritten)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit leaves";
#endif
#endif
    qeb::Method1Writer w;
    w.flags(0, 0);
    w.chunk(1);
    w.run({'o', 'k'});
    const qeb::Bytes archive = qeb::make_archive(1, w.bytes(), w.expected());
    write("a.bin", archive);
    qeb::Bytes not_archive = archive;
    not_archive[0] = 'q';
    write("b.bin", not_archive);

    size_t low = 64, high = 256 * 1024;  // KiB: fails at low, runs at high
    ASSERT_EQ(run_limited(high, "b.bin").exit_code, 6);
    while (high - low > 1) {
        size_t mid = (low + high) / 2;
        (run_limited(mid, "b.bin").exit_code == 6 ? high : low) = mid;
    }
    RunResult r = run_limited(high, "a.bin");
    EXPECT_EQ(r.exit_code, 255) << "limit " << high << " KiB";
    const std::string banner_end = "-\n";
    ASSERT_NE(r.out.rfind(banner_end), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.rfind(banner_end) + banner_end.size()), "\nNot enough memory.\n");
    EXPECT_FALSE(exists("a.unp"));
    EXPECT_EQ(entries(), 2) << "no temporary file left";
    EXPECT_EQ(read("a.bin"), archive);

    // With room for the buffers the same run unpacks.
    RunResult roomy = run_limited(high + 1024, "a.bin");
    EXPECT_EQ(roomy.exit_code, 0);
    EXPECT_EQ(read("a.unp"), qeb::Bytes({'o', 'k'}));
}

}  // namespace

#endif
