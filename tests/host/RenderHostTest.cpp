// kv637-render as a client of the built plug-in: what it writes, and how it refuses.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef KV637_RENDER_PATH
 // An empty path stands for a build without the tool; `SetUp` then skips each test of the fixture.
 #define KV637_RENDER_PATH ""
#endif

namespace
{

//==============================================================================
// A small WAV reader and writer: 16/24-bit PCM and 32-bit float, plain or extensible format.
struct Wav
{
    int sampleRate = 0;
    // One vector per channel. `length` looks at the first channel only and `writeWav` indexes the
    // others up to it, so they must be equally long.
    std::vector<std::vector<float>> channels;
    size_t length() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Appends the low byte first, as WAV requires, whatever the machine's own byte order. Bits above
// the lower 16 are dropped.
void put16 (std::string& s, uint32_t v)
{
    s += (char) (v & 0xff);
    s += (char) ((v >> 8) & 0xff);
}
// Low half first, so 0x12345678 is stored as 78 56 34 12.
void put32 (std::string& s, uint32_t v)
{
    put16 (s, v & 0xffff);
    put16 (s, v >> 16);
}
uint32_t get16 (const std::string& s, size_t at)
{
    // The step through `uint8_t` is needed because `char` may be signed: a byte of 0xFF would
    // otherwise fill the upper bits with ones. The caller must make sure that both bytes exist.
    return (uint32_t) (uint8_t) s[at] | ((uint32_t) (uint8_t) s[at + 1] << 8);
}
uint32_t get32 (const std::string& s, size_t at)
{
    return get16 (s, at) | (get16 (s, at + 2) << 16);
}

// Builds the file in memory and writes it in one go. `bits` must be 32 for float or 16 for PCM,
// because each other value would still get 16-bit samples under a header that says otherwise.
bool writeWav (const std::string& path, const Wav& wav, int bits)
{
    const uint32_t numChannels = (uint32_t) wav.channels.size();
    const uint32_t bytes = (uint32_t) bits / 8;
    std::string data;
    for (size_t i = 0; i < wav.length(); ++i)
    {
        for (auto& channel : wav.channels)
        {
            if (bits == 32)
            {
                // Copies the float's bits unchanged, so no rounding takes place.
                uint32_t raw;
                std::memcpy (&raw, &channel[i], 4);
                put32 (data, raw);
            }
            else
            {
                // Clipping first keeps the result within 16 bits: 1.5 becomes 32767 and -1.0
                // becomes -32767. An input of 0.9 is stored as 29490.
                const double clipped = std::max (-1.0, std::min (1.0, (double) channel[i]));
                put16 (data, (uint32_t) (int16_t) std::lround (clipped * 32767.0));
            }
        }
    }

    std::string file = "RIFF";
    // The size field leaves out the first 8 bytes. The 36 is made up of 4 for "WAVE", 24 for the
    // format chunk with its header and 8 for the header of the data chunk.
    put32 (file, (uint32_t) (36 + data.size()));
    file += "WAVEfmt ";
    put32 (file, 16);
    // Tag 3 stands for IEEE float and 1 for integer PCM.
    put16 (file, bits == 32 ? 3 : 1);
    put16 (file, numChannels);
    put32 (file, (uint32_t) wav.sampleRate);
    put32 (file, (uint32_t) wav.sampleRate * numChannels * bytes);
    put16 (file, numChannels * bytes);
    put16 (file, (uint32_t) bits);
    file += "data";
    put32 (file, (uint32_t) data.size());
    file += data;

    std::ofstream out (path, std::ios::binary);
    out.write (file.data(), (std::streamsize) file.size());
    return (bool) out;
}

// Walks through the chunks up to the first "data" and returns there. The format chunk must come
// earlier, since the samples are decoded with what it set. False means no WAV, a chunk running
// past the end, no data or an unsupported sample format.
bool readWav (const std::string& path, Wav& wav)
{
    std::ifstream in (path, std::ios::binary);
    const std::string s ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare (0, 4, "RIFF") != 0 || s.compare (8, 4, "WAVE") != 0)
        return false;

    uint32_t format = 0, numChannels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= s.size();)
    {
        const std::string id = s.substr (at, 4);
        const size_t size = get32 (s, at + 4);
        const size_t body = at + 8;
        // Also guards the sample loop, whose reads stay within `size` bytes from `body`.
        if (body + size > s.size())
            return false;

        if (id == "fmt ")
        {
            format = get16 (s, body);
            numChannels = get16 (s, body + 2);
            wav.sampleRate = (int) get32 (s, body + 4);
            bits = get16 (s, body + 14);
            // The extensible format carries its real type in a 16-byte identifier at offset 24,
            // whose first two bytes are the ordinary tag, 1 or 3.
            if (format == 0xfffe && size >= 40)
                format = get16 (s, body + 24); // the sub-format's leading tag
        }
        else if (id == "data")
        {
            // Both are still 0 if no format chunk came first, and the frame size would then be a
            // division by zero.
            if (numChannels == 0 || bits == 0)
                return false;
            const size_t frameBytes = numChannels * (bits / 8);
            // The integer division drops an incomplete frame at the end.
            const size_t frames = size / frameBytes;
            wav.channels.assign (numChannels, std::vector<float> (frames));
            for (size_t i = 0; i < frames; ++i)
            {
                for (uint32_t ch = 0; ch < numChannels; ++ch)
                {
                    // Samples are interleaved: in 24-bit stereo, frame 10 of channel 1 starts at
                    // 10 * 6 + 3 = 63 bytes into the data.
                    const size_t p = body + i * frameBytes + ch * (bits / 8);
                    float v = 0.0f;
                    // Integer samples are divided by their full negative range, which maps -32768
                    // to -1. For 24 bits the value is shifted to the top of 32 bits and back, so
                    // its sign bit spreads: 0xFFFFFF becomes -1 and not 16777215.
                    if (format == 3 && bits == 32)
                    {
                        const uint32_t raw = get32 (s, p);
                        std::memcpy (&v, &raw, 4);
                    }
                    else if (format == 1 && bits == 16)
                        v = (float) (int16_t) get16 (s, p) / 32768.0f;
                    else if (format == 1 && bits == 24)
                        v = (float) ((int32_t) ((get16 (s, p) | ((uint32_t) (uint8_t) s[p + 2] << 16)) << 8) >> 8) / 8388608.0f;
                    else
                        return false;
                    wav.channels[ch][i] = v;
                }
            }
            return true;
        }
        // Chunks are padded to an even length that their size field does not count: a size of 5
        // moves on by 6.
        at = body + size + (size & 1);
    }
    return false;
}

// Compares magnitudes, so a negative impulse is found too. Returns -1 if the level is not reached.
long firstReaching (const std::vector<float>& channel, float level)
{
    for (size_t i = 0; i < channel.size(); ++i)
        if (std::abs (channel[i]) >= level)
            return (long) i;
    return -1;
}

bool exists (const std::string& path)
{
    struct stat info;
    return ::stat (path.c_str(), &info) == 0;
}

// A file that cannot be opened gives an empty string, so a missing log reads like an empty one.
std::string slurp (const std::string& path)
{
    std::ifstream in (path);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

// Makes one shell word of the text. A single quote closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string quote (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

//==============================================================================
class Render : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A tool that was left out of the build skips the test, while one that was configured but
        // is not there to run fails it.
        if (std::string (KV637_RENDER_PATH).empty())
            GTEST_SKIP() << "kv637-render is not part of this build";
        ASSERT_EQ (::access (KV637_RENDER_PATH, X_OK), 0) << KV637_RENDER_PATH << " is not built (target kv637-render)";

        // `mkdtemp` replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kv637-render-test-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override
    {
        // GoogleTest calls this even when `SetUp` skipped or failed, and `dir` is then still
        // empty.
        if (! dir.empty())
            std::system (("rm -rf " + quote (dir)).c_str());
    }

    std::string path (const std::string& name) const { return dir + "/" + name; }

    /** Runs the tool; returns its exit code and keeps what it printed. */
    int run (const std::vector<std::string>& args)
    {
        std::string command = quote (KV637_RENDER_PATH);
        for (auto& a : args)
            command += " " + quote (a);
        // The log files are overwritten by each run, so `printed` and `complaint` describe the
        // latest run only.
        command += " >" + quote (path ("stdout.txt")) + " 2>" + quote (path ("stderr.txt"));

        const int status = std::system (command.c_str());
        printed = slurp (path ("stdout.txt"));
        complaint = slurp (path ("stderr.txt"));
        // `system` returns a wait status, whose exit code is meaningful only after a normal exit.
        // Otherwise -1 is returned, which tests for failure also see as non-zero.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    /** The latency the tool reported, or -1. */
    long reportedLatency() const
    {
        const auto at = printed.find ("Latency:");
        // Skips the 8 characters of "Latency:"; `strtol` passes over the spaces and stops behind
        // the number.
        return at == std::string::npos ? -1 : std::strtol (printed.c_str() + at + 8, nullptr, 10);
    }

    std::string dir;
    std::string printed, complaint;
};

// An independent reading of the latency to hold against the tool's output. It is taken after
// `resume` with the rate and block size the tool gets. A failed load gives -1.
int latencyThroughTheTestHost (double sampleRate, int blockSize)
{
    kvtest::VstTestHost host;
    if (! host.load())
        return -1;
    host.resume (sampleRate, blockSize);
    return host.effect->initialDelay;
}

//==============================================================================
TEST_F (Render, OutputHasTheLengthAndLatencyThePluginReports)
{
    struct Case
    {
        int sampleRate;
        bool useDouble;
        bool monoPcmInput;
        int blockSize;
    };
    const Case cases[] = {
        { 44100, false, false, 512 },  { 44100, true, false, 300 }, { 44100, false, true, 512 },
        { 96000, false, false, 1024 }, { 96000, true, false, 64 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.sampleRate << " Hz, " << (c.useDouble ? "double" : "float")
                                           << (c.monoPcmInput ? ", mono 16-bit input" : ""));
        const long latency = latencyThroughTheTestHost (c.sampleRate, c.blockSize);
        // Also catches the -1 of a failed load before it is used in the position checks.
        ASSERT_GT (latency, 0);

        // Impulses on each channel at different places, well inside the input.
        Wav input;
        input.sampleRate = c.sampleRate;
        const size_t length = (size_t) c.sampleRate / 2;
        // Different places for left and right, so swapped or mixed channels would show up as a
        // wrong first position.
        const size_t k[2] = { 1000, 3001 };
        input.channels.assign (c.monoPcmInput ? 1 : 2, std::vector<float> (length, 0.0f));
        input.channels[0][k[0]] = 0.9f;
        if (! c.monoPcmInput)
            input.channels[1][k[1]] = -0.8f;
        ASSERT_TRUE (writeWav (path ("in.wav"), input, c.monoPcmInput ? 16 : 32));

        // The same number as the text after "--tail" below; keep both equal. At 44100 Hz, 0.25 s
        // adds 11025 frames to the 22050 of the input.
        const double tail = 0.25;
        std::vector<std::string> args = { "--plugin", KV637_PLUGIN_PATH,
                                          "--in",     path ("in.wav"),
                                          "--out",    path ("out.wav"),
                                          "--raw",    path ("out.raw"),
                                          "--rate",   std::to_string (c.sampleRate),
                                          "--block",  std::to_string (c.blockSize),
                                          "--tail",   "0.25" };
        if (c.useDouble)
            args.push_back ("--double");

        ASSERT_EQ (run (args), 0) << complaint;
        EXPECT_EQ (reportedLatency(), latency) << printed;
        EXPECT_NE (printed.find ("KV-637"), std::string::npos) << printed;

        Wav output;
        ASSERT_TRUE (readWav (path ("out.wav"), output));
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        ASSERT_EQ (output.channels.size(), 2u);
        EXPECT_EQ (output.length(), length + (size_t) std::lround (tail * c.sampleRate));

        // The impulse is expected late by exactly the latency, so the tool leaves the delay in its
        // output. The level 0.3 lies below both impulses, 0.9 and 0.8. With mono input the one
        // impulse must arrive on both sides.
        EXPECT_EQ (firstReaching (output.channels[0], 0.3f), (long) k[0] + latency);
        EXPECT_EQ (firstReaching (output.channels[1], 0.3f), (long) (c.monoPcmInput ? k[0] : k[1]) + latency);

        // The raw output holds the same samples, interleaved, at the precision processed: each
        // rounds to the WAV's, and only a double render has samples a float cannot hold.
        const std::string raw = slurp (path ("out.raw"));
        // The raw file holds 8-byte doubles in both modes; a float render is only widened.
        ASSERT_EQ (raw.size(), 2 * output.length() * sizeof (double));
        std::vector<double> samples (2 * output.length());
        std::memcpy (samples.data(), raw.data(), raw.size());
        size_t roundingMismatches = 0, beyondFloat = 0;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            // Even positions are the left channel and odd ones the right: sample 7 is channel 1,
            // frame 3. A true comparison adds 1 to the count.
            roundingMismatches += (float) samples[i] != output.channels[i % 2][i / 2];
            beyondFloat += (double) (float) samples[i] != samples[i];
        }
        EXPECT_EQ (roundingMismatches, 0u);
        if (c.useDouble)
            EXPECT_GT (beyondFloat, 0u);
        else
            EXPECT_EQ (beyondFloat, 0u);
    }
}

TEST_F (Render, DemoWithProgramAndParameterByName)
{
    kvtest::VstTestHost host;
    ASSERT_TRUE (host.load());
    ASSERT_GE (host.effect->numParams, 1);
    const std::string parameter = host.paramName (0);
    const std::string program = host.programName (host.effect->numPrograms - 1);
    const int programNumber = host.effect->numPrograms - 1;

    // Selects the last program first by its name and then by its number. The tool must print the
    // quoted name in both runs.
    for (const std::string& choice : { program, std::to_string (programNumber) })
    {
        SCOPED_TRACE (choice);
        // The parameter is given the value it already has in a fresh instance, so this checks the
        // lookup by name without aiming at another sound.
        ASSERT_EQ (run ({ "--plugin", KV637_PLUGIN_PATH, "--demo", "--out", path ("demo.wav"), "--tail", "1", "--program", choice,
                          "--param", parameter + "=" + std::to_string (host.getParameter (0)) }),
                   0)
            << complaint;
        EXPECT_NE (printed.find ("\"" + program + "\""), std::string::npos) << printed;

        Wav demo;
        ASSERT_TRUE (readWav (path ("demo.wav"), demo));
        EXPECT_EQ (demo.sampleRate, 44100);
        EXPECT_GT (demo.length(), (size_t) 44100 * 3);

        // A length check alone would accept a silent file, so the demo must also be audible in its
        // largest sample.
        float peak = 0.0f;
        for (auto& channel : demo.channels)
            for (float x : channel)
                peak = std::max (peak, std::abs (x));
        EXPECT_GT (peak, 0.05f);
    }
}

TEST_F (Render, RefusesBadArgumentsAndNonPluginsWithoutWritingOutput)
{
    // A text file and a real library without the entry point, both named like a plug-in.
    std::ofstream (path ("text.so")) << "not a library\n";
    // `dladdr` tells which file `printf` was loaded from. A copy of that library is a genuine
    // shared object but lacks a plug-in entry point, so it gets further than the text file does.
    Dl_info info {};
    ASSERT_NE (dladdr ((void*) &std::printf, &info), 0);
    ASSERT_EQ (std::system (("cp " + quote (info.dli_fname) + " " + quote (path ("library.so"))).c_str()), 0);

    // A valid input, so that a refusal is due to the case's own mistake and not to the file.
    Wav input;
    input.sampleRate = 44100;
    input.channels.assign (2, std::vector<float> (4410, 0.0f));
    ASSERT_TRUE (writeWav (path ("in.wav"), input, 32));

    const std::string plugin = KV637_PLUGIN_PATH;
    const std::string in = path ("in.wav");
    const std::string out = path ("out.wav");

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
    };
    // Apart from the empty argument list, each case departs from a working command in one respect.
    // The rate case relies on the input being 44100 Hz, and 999 on there being fewer programs.
    const Case cases[] = {
        { "no arguments", {} },
        { "unknown option", { "--plugin", plugin, "--in", in, "--out", out, "--frobnicate" } },
        { "no plug-in", { "--in", in, "--out", out } },
        { "no output", { "--plugin", plugin, "--in", in } },
        { "input and demo", { "--plugin", plugin, "--in", in, "--demo", "--out", out } },
        { "rate not a number", { "--plugin", plugin, "--in", in, "--out", out, "--rate", "fast" } },
        { "rate not the input's", { "--plugin", plugin, "--in", in, "--out", out, "--rate", "48000" } },
        { "block size 0", { "--plugin", plugin, "--in", in, "--out", out, "--block", "0" } },
        { "negative tail", { "--plugin", plugin, "--in", in, "--out", out, "--tail", "-1" } },
        { "parameter value out of range", { "--plugin", plugin, "--in", in, "--out", out, "--param", "x=1.5" } },
        { "parameter without value", { "--plugin", plugin, "--in", in, "--out", out, "--param", "x" } },
        { "unknown parameter", { "--plugin", plugin, "--in", in, "--out", out, "--param", "No Such Knob=0.5" } },
        { "unknown program", { "--plugin", plugin, "--in", in, "--out", out, "--program", "No Such Program" } },
        { "program number out of range", { "--plugin", plugin, "--in", in, "--out", out, "--program", "999" } },
        { "missing input", { "--plugin", plugin, "--in", path ("missing.wav"), "--out", out } },
        { "input not audio", { "--plugin", plugin, "--in", path ("text.so"), "--out", out } },
        { "missing plug-in", { "--plugin", path ("missing.so"), "--in", in, "--out", out } },
        { "text file as plug-in", { "--plugin", path ("text.so"), "--in", in, "--out", out } },
        { "library without entry as plug-in", { "--plugin", path ("library.so"), "--in", in, "--out", out } },
        { "output folder missing", { "--plugin", plugin, "--in", in, "--out", path ("nowhere/out.wav") } },
        { "raw output is the WAV", { "--plugin", plugin, "--in", in, "--out", out, "--raw", out } },
        { "raw output folder missing", { "--plugin", plugin, "--in", in, "--out", out, "--raw", path ("nowhere/out.raw") } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NE (run (c.args), 0) << printed;
        // The prefix shows that the tool itself refused. An exit code alone could also come from
        // the shell when a command cannot be started.
        EXPECT_NE (complaint.find ("kv637-render: "), std::string::npos) << "no message on stderr: " << complaint;
        EXPECT_FALSE (exists (out));
        // A temporary file next to the output must not stay behind either. The cases share one
        // folder, so a leftover would fail the later ones as well.
        EXPECT_FALSE (exists (out + ".partial"));
    }

    EXPECT_EQ (run ({ "--help" }), 0);
    EXPECT_NE (printed.find ("--plugin"), std::string::npos);
}

// JUCE's own VST 2 hosting sizes speaker arrangements by the interface layer's layout; a
// layout smaller than the standard one makes it write past its heap blocks when preparing.
// Valgrind's 8-byte default alignment on 32-bit x86 is below what the compiler assumes of
// operator new there, hence the explicit 16.
TEST_F (Render, RunsCleanUnderValgrind)
{
    // The shell returns a non-zero status when the command is not found, and the test is then
    // skipped.
    if (std::system ("valgrind --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "valgrind is not installed";

    Wav input;
    input.sampleRate = 44100;
    input.channels.assign (2, std::vector<float> (8820, 0.0f));
    input.channels[0][100] = 0.5f;
    input.channels[1][200] = 0.5f;
    ASSERT_TRUE (writeWav (path ("in.wav"), input, 32));

    // Exit code 99 marks errors found by valgrind, including definite leaks; without any, the
    // tool's own code comes through. A result of 0 therefore covers both. The output of both goes
    // into one file, which the check below prints on failure.
    const std::string command =
        "valgrind -q --alignment=16 --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite "
        + quote (KV637_RENDER_PATH) + " --plugin " + quote (KV637_PLUGIN_PATH) + " --in " + quote (path ("in.wav")) + " --out "
        + quote (path ("out.wav")) + " --tail 0.1 --program 1 >" + quote (path ("valgrind.txt")) + " 2>&1";
    const int status = std::system (command.c_str());
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << slurp (path ("valgrind.txt"));
    EXPECT_TRUE (exists (path ("out.wav")));
}

} // namespace
