// The 32 parameters, their texts, the factory programs and the state chunk as a host sees
// them through the built library and the standard opcode numbers.

#include "VstTestHost.h"

#include "../../dsp/ParameterIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <pthread.h>

using namespace kvtest;

namespace
{

namespace Param = VLM::Param;

// One expected row for the host's view. The row's position in the table is the host number, while
// `index` picks the matching row of `programValues`, so the two orders may differ: Mode is host
// number 7 but is labelled 18 there.
struct HostParameter
{
    int index; // the parameter index behind this host number
    const char* name;
    // A count of n gives n - 1 steps between 0 and 1: 2 choices sit at 0 and 1, and the 12 modes
    // sit 1/11 apart.
    int numChoices;     // 0 for a float parameter
    float defaultValue; // normalised
    const char* defaultText;
};

// By host parameter number (creation position).
const HostParameter hostParameters[32] = {
    { Param::power, "Power", 2, 1.0f, "On" },
    { Param::inVol, "In vol", 0, 0.5f, "0.50" },
    { Param::outVol, "Out vol", 0, 0.5f, "0.50" },
    { Param::dryLevel, "Dry Level", 0, 0.5f, "0.50" },
    { Param::h1Level, "H1 lvl", 0, 0.5f, "0.50" },
    { Param::h2Level, "H2 lvl", 0, 0.5f, "0.50" },
    { Param::h3Level, "H3 lvl", 0, 0.5f, "0.50" },
    { Param::mode, "Mode", 12, 0.0f, "H1" },
    { Param::reverbVolume, "Reverb Volume", 0, 0.0f, "0.00dB" },
    { Param::feedback, "Feedback", 0, 0.5f, "50.00dB" },
    { Param::echoVolume, "Echo Vol", 0, 0.5f, "50.00dB" },
    { Param::floor, "Floor", 0, 0.5f, "50.00dB" },
    { Param::dropouts, "Dropouts", 0, 0.0f, "0.00dB" },
    { Param::headroom, "Headroom", 0, 0.5f, "50.00dB" },
    { Param::wowFlutter, "Wow Flutter", 0, 0.0f, "0.00dB" },
    { Param::motorAcc, "Motor Acc", 0, 0.5f, "50.00dB" },
    { Param::dryMute, "Dry Mute", 2, 0.0f, "Off" },
    { Param::send, "Send", 2, 0.0f, "Normal" },
    { Param::sync, "Sync", 2, 0.0f, "Off" },
    { Param::dryPre, "Dry Pre", 2, 0.0f, "Pream" },
    { Param::h1Pan, "H1 Pan", 0, 0.5f, "C" },
    { Param::h2Pan, "H2 Pan", 0, 0.5f, "C" },
    { Param::h3Pan, "H3 Pan", 0, 0.5f, "C" },
    { Param::tapeBass, "Tape Bass", 0, 0.5f, "1105." },
    { Param::tapeTreble, "Tape Treble", 0, 0.5f, "1250." },
    { Param::bass, "Bass", 0, 0.5f, "0.00" },
    { Param::treble, "Treble", 0, 0.5f, "0.00" },
    { Param::repeatRate, "Repeat R", 0, 0.5f, "0.50" },
    { Param::h1Pos, "H1 Pos", 0, 0.5f, "0.50" },
    { Param::h2Pos, "H2 Pos", 0, 0.5f, "0.50" },
    { Param::h3Pos, "H3 Pos", 0, 0.5f, "0.50" },
    { Param::tapTempo, "Tap Tempo", 0, 0.0f, "0.00" },
};

// Finds the position by exact, case-sensitive name. An unknown name is recorded as a failure
// without stopping the test, and the returned 0 makes the caller go on with Power, so later
// messages of that test may mislead.
int hostNumberOf (const std::string& name)
{
    for (int p = 0; p < 32; ++p)
        if (name == hostParameters[p].name)
            return p;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

/** What the host reads back after writing a normalised value: a choice snaps to its nearest step. */
float snapped (const HostParameter& parameter, float normalised)
{
    if (parameter.numChoices == 0)
        return normalised;
    // Mode has 11 steps, so the stored 0.363636 becomes 3.999996, rounds to 4 and returns as 4/11.
    // The rounded table values thus lead to the exact step.
    const float steps = (float) (parameter.numChoices - 1);
    return std::round (normalised * steps) / steps;
}

// The position is the program number and also the column in `programValues`, so a change of order
// here must be made in each row there too.
const char* const programNames[10] = { "Default",          "Cosmos",         "Old Machine", "Ping Pong", "Submarine",
                                       "Thin Reflections", "Voice Slapback", "Widener",     "Pre 637",   "Pre Old Tape" };

// Program values: one row per parameter index, one column per program.
const float programValues[Param::count][10] = {
    { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },                                    // 0 Power
    { 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f },                                    // 1 In vol
    { 0.5f, 0.05f, 0.784268f, 0.05f, 0.05f, 0.05f, 0.05f, 0.0f, 0.0f, 0.247461f },                     // 2 Floor
    { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.302983f, 0.299077f, 0.0f, 1.0f },                          // 3 Wow Flutter
    { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.49771f, 0.5f, 0.5f },                                // 4 Dry Level
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },                                    // 5 Dry Mute
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f },                                    // 6 Send
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },                                    // 7 Sync
    { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },                                    // 8 Dry Pre
    { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f },                                    // 9 H1 Pos
    { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.875479f, 0.5f, 0.5f },                               // 10 H2 Pos
    { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.118555f, 0.5f, 0.5f },                               // 11 H3 Pos
    { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f },                                    // 12 H1 lvl
    { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f },                                    // 13 H2 lvl
    { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f },                                    // 14 H3 lvl
    { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f },                                    // 15 H1 Pan
    { 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f },                                    // 16 H2 Pan
    { 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f },                                    // 17 H3 Pan
    { 0.363636f, 0.363636f, 0.0f, 0.909091f, 0.909091f, 0.363636f, 0.363636f, 0.727273f, 0.0f, 0.0f }, // 18 Mode
    { 0.429396f, 0.844973f, 0.5f, 0.771717f, 0.990732f, 0.716498f, 0.840404f, 1.0f, 0.5f, 0.0f },      // 19 Repeat R
    { 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },                                    // 20 Motor Acc
    { 0.5f, 0.678587f, 0.620384f, 0.594567f, 0.710032f, 0.778054f, 0.345685f, 0.0f, 0.5f, 0.5f },      // 21 Feedback
    { 0.5f, 0.5f, 1.0f, 0.5f, 0.713832f, 0.693785f, 0.5f, 0.5f, 0.5f, 0.5f },                          // 22 Echo Vol
    { 0.0f, 0.097887f, 0.0f, 0.0f, 0.069833f, 0.054102f, 0.037962f, 0.0f, 0.0f, 0.0f },                // 23 Reverb Volume
    { 0.5f, 0.478995f, 0.261452f, 0.449769f, 0.240359f, 0.487749f, 0.484837f, 0.383576f, 0.274166f, 0.579563f }, // 24 Out vol
    { 0.5f, 0.695597f, 0.300604f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.391389f },                               // 25 Headroom
    { 0.5f, 0.596254f, 0.37207f, 0.5f, 0.5f, 0.897781f, 0.5f, 0.0f, 0.5f, 0.5f },                                // 26 Tape Bass
    { 0.15375f, 0.584304f, 0.020384f, 0.5f, 0.5f, 1.0f, 0.22967f, 1.0f, 0.5f, 0.203214f },                       // 27 Tape Treble
    { 0.5f, 0.5f, 0.330433f, 0.5f, 0.5f, 0.425462f, 0.5f, 0.5f, 0.5f, 0.621076f },                               // 28 Bass
    { 0.5f, 0.5f, 0.690234f, 0.5f, 0.5f, 0.703391f, 0.5f, 0.5f, 0.5f, 0.41598f },                                // 29 Treble
    { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },                                              // 30 Dropouts
    { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },                                              // 31 Tap Tempo
};

//==============================================================================
class PluginHost : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may use `host.effect`
    // without checking it again.
    void SetUp() override { ASSERT_TRUE (load (host)); }

    // Takes the host as an argument because several tests load a second instance next to the
    // fixture's own. A library that did not open is reported with its error text, and `h.load()`
    // is then not called.
    static bool load (VstTestHost& h)
    {
        EXPECT_TRUE (h.isLibraryOpen()) << h.libraryError();
        return h.isLibraryOpen() && h.load();
    }

    /** Resumes and processes one block, so that the next program selection takes effect. */
    static void startAudio (VstTestHost& h)
    {
        // The block size matches the 256 frames `processBlock` hands over; change both together.
        h.resume (44100.0, 256);
        processBlock (h);
    }

    // Feeds two silent channels and discards the result. Only the fact that a block ran matters to
    // the program tests.
    static void processBlock (VstTestHost& h)
    {
        std::vector<std::vector<float>> audio (2, std::vector<float> (256, 0.0f));
        h.processFloat (audio);
    }

    static int currentProgram (VstTestHost& h) { return (int) h.dispatch (Effect::getProgram); }
    static void selectProgram (VstTestHost& h, int program) { h.dispatch (Effect::setProgram, 0, program); }

    // Collects the values in host number order. Callers compare the vectors with ==, so a
    // difference in the last bit of one value counts as a change.
    static std::vector<float> allValues (VstTestHost& h)
    {
        std::vector<float> values;
        for (int p = 0; p < 32; ++p)
            values.push_back (h.getParameter (p));
        return values;
    }

    /** Sets every parameter to a random value; returns what the host reads back. */
    static std::vector<float> randomise (VstTestHost& h, unsigned seed)
    {
        // A fixed seed repeats the same values in each run of one build. Different seeds for two
        // instances make their states differ, so a restored state can be told from the one before
        // it.
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
        for (int p = 0; p < 32; ++p)
            h.setParameter (p, uniform (random));
        // Reads the values back rather than returning those drawn, because a choice snaps to a
        // step: 0.4 written to Mode comes back as 4/11.
        return allValues (h);
    }

    VstTestHost host;
};

//==============================================================================
TEST_F (PluginHost, ParametersAsTheHostListsThem)
{
    // Fatal, because the loop below would otherwise ask for parameters that may not exist.
    ASSERT_EQ (host.effect->numParams, 32);

    for (int p = 0; p < 32; ++p)
    {
        const auto& expected = hostParameters[p];
        SCOPED_TRACE (std::string ("host parameter ") + std::to_string (p) + " " + expected.name);

        EXPECT_EQ (host.paramName (p), expected.name);
        // The label stays empty since a unit, where there is one, is part of the display text, as
        // in "50.00dB".
        EXPECT_EQ (host.paramLabel (p), "");
        EXPECT_EQ (host.dispatch (Effect::canBeAutomated, p), 1);
        // Exact comparison works because the defaults are 0, 0.5 or 1, which a float holds without
        // rounding.
        EXPECT_EQ (host.getParameter (p), expected.defaultValue);
        EXPECT_EQ (host.paramDisplay (p), expected.defaultText);
    }
}

TEST_F (PluginHost, DisplayTextsOfEveryKind)
{
    // The expected texts follow linear ranges. Bass runs from -10 to 10, so 0.09375 gives -8.125
    // and the text "-8.13". Tape Bass runs from 10 to 2200, so 0.75 gives 1652.5, cut to "1652.".
    // Tape Treble runs from 300 to 2200, so 0.125 gives 537.5. Pan shows 1 + 99 times the value,
    // mirrored below the centre, so 0.25 and 0.75 both read "75.25".
    const struct
    {
        const char* name;
        float value;
        const char* text;
    } cases[] = {
        { "In vol", 0.125f, "0.13" }, // half away from zero
        { "Dry Level", 0.999f, "1.00" },    { "H1 Pos", 0.25f, "0.25" },
        { "Bass", 0.09375f, "-8.13" },   // negative half away from zero
        { "Treble", 0.4999f, "0.00" },   // no sign on a rounded zero
        { "Tape Bass", 0.75f, "1652." }, // cut to five characters, the point kept
        { "Tape Bass", 0.125f, "283.7" },   { "Tape Treble", 0.125f, "537.5" },
        { "H1 Pan", 0.25f, "75.25" },       { "H2 Pan", 0.75f, "75.25" },
        { "H3 Pan", 0.5000001f, "50.50" }, // "C" only at the exact centre
        { "H3 Pan", 0.4999999f, "50.50" },  { "H3 Pan", 0.5f, "C" },
        { "Feedback", 0.125f, "12.50dB" },  { "Headroom", 1.0f, "100.0dB" },
        { "Mode", 5.0f / 11.0f, "H2+Rvb" }, { "Mode", 1.0f, "Rvb" },
        { "Power", 0.0f, "Off" },           { "Send", 1.0f, "Echo" },
        { "Dry Pre", 1.0f, "Clean" },       { "Sync", 1.0f, "On" },
    };

    for (const auto& c : cases)
    {
        const int p = hostNumberOf (c.name);
        // Writes the normalised value and then asks for the text, so the expectation covers the
        // whole path through the plug-in and not a formatter alone.
        host.setParameter (p, c.value);
        EXPECT_EQ (host.paramDisplay (p), c.text) << c.name << " at " << c.value;
    }
}

// The reverse of the display test: text goes in through `string2Parameter`, and the normalised
// value is read back. Numbers are read in the displayed unit and limited to the parameter's range.
TEST_F (PluginHost, TypedTextsBecomeValues)
{
    // A text without a number counts as 0 in the displayed unit, and the limits apply afterwards.
    // Treble "" is therefore 0 in -10 to 10, which is 0.5, while Tape Bass "inf" becomes 0, is
    // raised to the lower end 10 and reads 0.0. A pan text carries no side, so "75.25" gives the
    // right-hand value 0.75.
    const struct
    {
        const char* name;
        const char* text;
        float value; // normalised, as the host reads it back
    } cases[] = {
        { "In vol", "0.50", 0.5f },
        { "Repeat R", "0.50", 0.5f },
        { "Bass", "-10.0", 0.0f },
        { "Treble", "10.00", 1.0f },
        { "Tape Bass", "1105.", 0.5f },
        { "Tape Treble", "1250.", 0.5f },
        { "Floor", "50.00dB", 0.5f },
        { "Dropouts", "100.0dB", 1.0f },
        { "H1 Pan", "75.25", 0.75f },
        { "H2 Pan", "C", 0.5f },
        { "Tape Bass", "5000", 1.0f },
        { "Tape Bass", "5", 0.0f },
        { "Tape Treble", "100", 0.0f },
        { "Bass", "-20", 0.0f },
        { "H2 Pos", "2", 1.0f },
        { "Echo Vol", "150", 1.0f },
        { "Out vol", "3", 1.0f },
        { "H1 lvl", "", 0.0f },
        { "Treble", "", 0.5f },
        // Texts that JUCE's reader takes for NaN or infinity count as no number.
        { "Bass", "nan", 0.5f },
        { "Tape Bass", "inf", 0.0f },
        { "Motor Acc", "-inf", 0.0f },
        { "H3 lvl", "nan", 0.0f },
        // Choices match their texts exactly, case included; another text gives choice 0.
        { "Mode", "H2+H3", 3.0f / 11.0f },
        { "Mode", "h2+h3", 0.0f },
        { "Dry Pre", "Clean", 1.0f },
        { "Power", "Off", 0.0f },
    };

    for (const auto& c : cases)
    {
        const int p = hostNumberOf (c.name);
        // Starts from a value well away from the expected one: 0.9 before an expected 0.0, 0.1
        // before an expected 0.5 or 1.0. A call that changed nothing would then fail the
        // comparison.
        host.setParameter (p, c.value < 0.5f ? 0.9f : 0.1f);

        // The call is expected to report success even for texts it cannot read, such as "nan" or
        // an unknown choice; those still set a value.
        EXPECT_TRUE (host.string2Parameter (p, c.text)) << c.name;
        // The tolerance covers the rounding on the way from the displayed unit back to 0..1, and
        // thirds of a kind such as 3/11 that have no exact float.
        EXPECT_NEAR (host.getParameter (p), c.value, 1.0e-6f) << c.name << " \"" << c.text << "\"";
        EXPECT_TRUE (std::isfinite (host.getParameter (p)));
    }
}

//==============================================================================
TEST_F (PluginHost, EveryProgramPutsItsValues)
{
    ASSERT_EQ (host.effect->numPrograms, 10);
    // Without a processed block the first selection would be dropped, as
    // SelectionBeforeTheFirstBlockIsDropped shows.
    startAudio (host);

    // Program 0 is worth selecting although a fresh instance already reports it: its values differ
    // from the parameter defaults. Mode is 0.363636 in the program but 0 at construction, so the
    // first pass fails if selecting the current program does nothing.
    for (int program = 0; program < 10; ++program)
    {
        SCOPED_TRACE (programNames[program]);
        processBlock (host);
        selectProgram (host, program);

        EXPECT_EQ (currentProgram (host), program);
        EXPECT_EQ (host.currentProgramName(), programNames[program]);

        for (int p = 0; p < 32; ++p)
        {
            // The row comes from the parameter index and the column from the program. Feedback is
            // host number 9 but row 21, so for program 1 the expected value is 0.678587.
            const auto& parameter = hostParameters[p];
            const float expected = snapped (parameter, programValues[parameter.index][program]);

            // Float parameters must come back bit for bit. A choice passes through its index and a
            // division, so it gets a small tolerance.
            if (parameter.numChoices == 0)
                EXPECT_EQ (host.getParameter (p), expected) << parameter.name;
            else
                EXPECT_NEAR (host.getParameter (p), expected, 1.0e-6f) << parameter.name;
        }
    }
}

TEST_F (PluginHost, ProgramNamesByIndexAndIndicesOutOfRange)
{
    // Asks for names by index without selecting anything, so no audio has to run first.
    for (int i = 0; i < 10; ++i)
    {
        char name[64] {};
        EXPECT_EQ (host.dispatch (Effect::getProgramNameIndexed, i, 0, name), 1);
        EXPECT_STREQ (name, programNames[i]);
    }

    // 10 is the first index past the end. A refusal returns 0 and leaves an empty name.
    for (int i : { 10, 11, 1000, -1 })
    {
        char name[64] {};
        EXPECT_EQ (host.dispatch (Effect::getProgramNameIndexed, i, 0, name), 0) << i;
        EXPECT_STREQ (name, "") << i;
    }

    // The instance must be able to accept selections here. Otherwise the calls with bad indices
    // below would change nothing for the wrong reason, and the check that program 4 took hold
    // guards against that.
    startAudio (host);
    selectProgram (host, 4);
    ASSERT_EQ (currentProgram (host), 4);
    const auto values = allValues (host);

    // A refused index must leave both the program number and the values alone, so neither a
    // wrap-around nor a jump to the nearest program would pass.
    for (int i : { 10, 32, -1 })
    {
        selectProgram (host, i);
        EXPECT_EQ (currentProgram (host), 4) << i;
        EXPECT_EQ (allValues (host), values) << i;
    }
}

TEST_F (PluginHost, SelectionBeforeTheFirstBlockIsDropped)
{
    const auto defaults = allValues (host);

    // After construction.
    selectProgram (host, 3);
    // The first selection after loading has no effect on number or values.
    EXPECT_EQ (currentProgram (host), 0);
    EXPECT_EQ (allValues (host), defaults);

    // The same call made a second time does take hold, although no block has been processed yet.
    // So one selection is swallowed here, not each one up to the first block.
    selectProgram (host, 3);
    EXPECT_EQ (currentProgram (host), 3);
    // H3 Pan tells the programs apart: program 3 puts it at 1.0, while its default is 0.5.
    EXPECT_EQ (host.getParameter (hostNumberOf ("H3 Pan")), 1.0f);

    // After the first prepare.
    host.resume (44100.0, 256);
    // Preparing brings the drop back, so program 3 and its values must survive the next selection.
    const auto pingPong = allValues (host);
    selectProgram (host, 7);
    EXPECT_EQ (currentProgram (host), 3);
    EXPECT_EQ (allValues (host), pingPong);

    // Once a block has run, the first selection made takes effect.
    processBlock (host);
    selectProgram (host, 7);
    EXPECT_EQ (currentProgram (host), 7);
}

//==============================================================================
struct ParsedChunk
{
    uint32_t magic = 0;
    // The length field as written in the chunk. It counts the text without the closing NUL and is
    // kept apart from the real size so that a test can compare the two.
    uint32_t length = 0;
    std::string text;
    std::map<std::string, std::string> values; // PARAM id -> value text
    // Counts each match, whereas the map keeps one entry per id. Both being 32 therefore rules out
    // duplicated ids.
    int numParams = 0;
};

// Splits a chunk into four magic bytes, a little-endian 32-bit length, the text and one closing
// NUL. Anything shorter than those 9 framing bytes returns an empty result.
ParsedChunk parse (const std::vector<uint8_t>& chunk)
{
    ParsedChunk parsed;
    if (chunk.size() < 9)
        return parsed;

    std::memcpy (&parsed.magic, chunk.data(), 4);
    // Puts the length together from the lowest byte up, independent of the machine's byte order:
    // the bytes 2C 01 00 00 give 0x2C + 0x100 = 300.
    for (int i = 0; i < 4; ++i)
        parsed.length |= (uint32_t) chunk[4 + (size_t) i] << (8 * i);

    // The text is taken from the chunk's size and not from its length field, so a wrong length
    // does not hide the text.
    parsed.text.assign (chunk.begin() + 8, chunk.end() - 1);

    // Matches only the exact spelling with id before value, double quotes and "/>" straight after.
    // Another spelling of the same XML would lower `numParams`. Being static, the expression is
    // built once.
    static const std::regex param ("<PARAM id=\"([^\"]*)\" value=\"([^\"]*)\"/>");
    for (auto it = std::sregex_iterator (parsed.text.begin(), parsed.text.end(), param); it != std::sregex_iterator(); ++it)
    {
        parsed.values[(*it)[1].str()] = (*it)[2].str();
        ++parsed.numParams;
    }
    return parsed;
}

// The counterpart of `parse`. A negative `declaredLength` means the true text size; another value
// is written as given, so a chunk can claim more than it holds. Leaving out the NUL makes the data
// end with the text.
std::vector<uint8_t> makeChunk (const std::string& text, int64_t declaredLength = -1, bool withNul = true)
{
    std::vector<uint8_t> chunk { 'V', 'C', '2', '!' };
    const auto length = (uint32_t) (declaredLength < 0 ? (int64_t) text.size() : declaredLength);
    for (int shift = 0; shift < 32; shift += 8)
        chunk.push_back ((uint8_t) (length >> shift));
    chunk.insert (chunk.end(), text.begin(), text.end());
    if (withNul)
        chunk.push_back (0);
    return chunk;
}

std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, because an empty string matches at each position
    // and the loop would not end.
    for (size_t at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

TEST_F (PluginHost, ChunkOfAFreshInstance)
{
    const auto chunk = host.getChunk (false);
    // Fatal, since the checks below read the first four bytes and the last one.
    ASSERT_GE (chunk.size(), 9u);

    const auto parsed = parse (chunk);
    EXPECT_EQ (std::string (chunk.begin(), chunk.begin() + 4), "VC2!");
    // The 9 bytes are the magic, the length field and the closing NUL, which the length leaves
    // out.
    EXPECT_EQ (parsed.length, chunk.size() - 9);
    EXPECT_EQ (chunk.back(), 0);
    EXPECT_EQ (parsed.text.find ('\0'), std::string::npos);
    EXPECT_EQ (parsed.text.find ('\n'), std::string::npos);

    // The whole text is one line: a space stands between the declaration and the root where a line
    // break could be expected.
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK>";
    EXPECT_EQ (parsed.text.compare (0, start.size(), start), 0) << parsed.text.substr (0, 60);
    EXPECT_EQ (parsed.text.substr (parsed.text.size() - 5), "</OK>");

    EXPECT_EQ (parsed.numParams, 32);
    ASSERT_EQ (parsed.values.size(), 32u);

    for (const auto& parameter : hostParameters)
    {
        SCOPED_TRACE (parameter.name);
        ASSERT_EQ (parsed.values.count (parameter.name), 1u);

        // Choices store their index, floats their normalised value.
        const float raw =
            parameter.numChoices > 0 ? parameter.defaultValue * (float) (parameter.numChoices - 1) : parameter.defaultValue;
        // `strtof` gives the nearest float to the stored text, so equality means no precision was
        // lost. Power, for example, has default 1.0 and one step, so its stored value is 1.
        EXPECT_EQ (std::strtof (parsed.values.at (parameter.name).c_str(), nullptr), raw);
    }
}

class ChunkRoundTrip : public PluginHost, public ::testing::WithParamInterface<bool>
{
};

// Restores a saved state into a second instance that already runs with other values. The test runs
// once for each value of the flag passed to `getChunk` and `setChunk`.
TEST_P (ChunkRoundTrip, RandomValuesSurviveIntoANewInstance)
{
    const bool singleProgram = GetParam();
    const auto saved = randomise (host, 1234);
    const auto chunk = host.getChunk (singleProgram);

    VstTestHost other;
    ASSERT_TRUE (load (other));
    startAudio (other);
    // Program 2 gives the second instance a number unlike the first one's 0. That it still reports
    // 2 after the restore shows that the chunk replaces the values but not the program number.
    selectProgram (other, 2);
    ASSERT_EQ (currentProgram (other), 2);

    other.setChunk (chunk, singleProgram);
    EXPECT_EQ (allValues (other), saved);
    EXPECT_EQ (currentProgram (other), 2);
    // Saving again must give the same bytes, so repeated saving and loading does not let the
    // values drift.
    EXPECT_EQ (other.getChunk (singleProgram), chunk);
}

INSTANTIATE_TEST_SUITE_P (BothChunkIndices, ChunkRoundTrip, ::testing::Bool(),
                          [] (const auto& instance) { return instance.param ? "SingleProgram" : "Bank"; });

// Bad chunks; these also run in the memory-checked build.
class MemoryCheckChunks : public PluginHost
{
};

TEST_F (MemoryCheckChunks, RefusedChunksChangeNothing)
{
    randomise (host, 99);
    const auto good = host.getChunk (false);
    const auto text = parse (good).text;

    VstTestHost target;
    ASSERT_TRUE (load (target));
    // The target gets its own random state from another seed, so a chunk accepted by mistake would
    // show as changed values.
    const auto before = randomise (target, 7);

    // Rewrites only bytes 4 to 7 of a good chunk, so the length is the single thing wrong with it.
    auto withLength = [&] (uint32_t length)
    {
        auto chunk = good;
        for (int i = 0; i < 4; ++i)
            chunk[4 + (size_t) i] = (uint8_t) (length >> (8 * i));
        return chunk;
    };

    auto wrongMagic = good;
    wrongMagic[3] = '?';

    // The lengths with the top bit set are negative when read as signed 32-bit numbers. The
    // largest positive one, 0x7fffffff, belongs to the accepted cases. "empty text" declares one
    // byte, which is just the NUL.
    const struct
    {
        const char* what;
        std::vector<uint8_t> chunk;
    } cases[] = {
        { "8 bytes", std::vector<uint8_t> (good.begin(), good.begin() + 8) },
        { "5 bytes", std::vector<uint8_t> (good.begin(), good.begin() + 5) },
        { "wrong magic", wrongMagic },
        { "length 0", withLength (0) },
        { "length with the top bit set", withLength (0x80000000u | (uint32_t) text.size()) },
        { "length -1", withLength (0xffffffffu) },
        { "junk", makeChunk ("this is not XML at all") },
        { "unclosed element", makeChunk ("<OK><PARAM id=\"Floor\" value=\"0.25\"") },
        { "processing instruction", makeChunk ("<OK><?a?>x<PARAM id=\"Floor\" value=\"0.25\"/></OK>") },
        { "empty text", makeChunk ("", 1) },
        { "another root", makeChunk (replaceAll (replaceAll (text, "<OK>", "<KO>"), "</OK>", "</KO>")) },
    };

    // The same target receives the cases one after another and `before` is not renewed, so after a
    // first failure the later ones may report the same change again.
    for (const auto& c : cases)
    {
        target.setChunk (c.chunk, false);
        EXPECT_EQ (allValues (target), before) << c.what;
    }
}

TEST_F (MemoryCheckChunks, AcceptedChunks)
{
    const auto saved = randomise (host, 5);
    const auto good = host.getChunk (false);
    const auto text = parse (good).text;

    // These are expected wherever a chunk leaves a parameter out: restoring puts it back to its
    // default and does not keep the previous value.
    std::vector<float> defaults;
    for (const auto& parameter : hostParameters)
        defaults.push_back (parameter.defaultValue);

    // Works on a copy of the defaults, so the cases do not affect each other.
    auto withDefaults = [&] (std::map<std::string, float> changed)
    {
        auto values = defaults;
        for (const auto& [name, value] : changed)
            values[(size_t) hostNumberOf (name)] = value;
        return values;
    };

    // A choice is stored as its index, so Mode "7" is expected as 7/11. A value that is no number
    // gives 0 and not the default: In vol ends at 0.0 although its default is 0.5.
    const struct
    {
        const char* what;
        std::vector<uint8_t> chunk;
        std::vector<float> expected;
    } cases[] = {
        { "root in lower case", makeChunk (replaceAll (replaceAll (text, "<OK>", "<ok>"), "</OK>", "</ok>")), saved },
        // A length beyond the data is cut to the data.
        { "length larger than the data", makeChunk (text, (int64_t) text.size() + 1000), saved },
        { "largest length", makeChunk (text, 0x7fffffff), saved },
        { "no NUL, length one past the end", makeChunk (text, (int64_t) text.size() + 1, false), saved },
        { "some PARAMs only", makeChunk ("<OK><PARAM id=\"Feedback\" value=\"0.125\"/><PARAM id=\"Mode\" value=\"7\"/></OK>"),
          withDefaults ({ { "Feedback", 0.125f }, { "Mode", 7.0f / 11.0f } }) },
        { "no PARAM at all", makeChunk ("<OK/>"), defaults },
        { "a value that is no number",
          makeChunk ("<OK><PARAM id=\"Floor\" value=\"nan\"/><PARAM id=\"H1 Pos\" value=\"inf\"/>"
                     "<PARAM id=\"In vol\" value=\"x\"/></OK>"),
          withDefaults ({ { "Floor", 0.0f }, { "H1 Pos", 0.0f }, { "In vol", 0.0f } }) },
    };

    for (const auto& c : cases)
    {
        // A fresh instance with random values for each case shows that absent parameters are
        // really reset, and that nothing is left over from the case before.
        VstTestHost target;
        ASSERT_TRUE (load (target));
        randomise (target, 11);

        target.setChunk (c.chunk, false);
        const auto values = allValues (target);
        for (int p = 0; p < 32; ++p)
            EXPECT_NEAR (values[(size_t) p], c.expected[(size_t) p], 1.0e-6f) << c.what << ": " << hostParameters[p].name;
    }
}

/** Runs the work on a new thread with a stack of the given size and waits for it. */
void runOnStack (size_t stackBytes, const std::function<void()>& work)
{
    // Plain pthreads are used because `std::thread` offers no way to choose the stack size. A
    // failed ASSERT returns from this function only, so the calling test goes on without the work
    // having run.
    pthread_attr_t attributes;
    ASSERT_EQ (pthread_attr_init (&attributes), 0);
    ASSERT_EQ (pthread_attr_setstacksize (&attributes, stackBytes), 0);

    pthread_t thread {};
    auto run = [] (void* w) -> void*
    {
        (*static_cast<const std::function<void()>*> (w))();
        return nullptr;
    };
    // Passes the address of `work` without copying it. That holds because the join below keeps the
    // caller's object alive until the thread has ended. The cast only satisfies the `void*`
    // parameter; the thread restores the const.
    const int created = pthread_create (&thread, &attributes, run, const_cast<std::function<void()>*> (&work));
    // Destroyed before the result is checked, so a failed creation does not leave the attributes
    // behind.
    pthread_attr_destroy (&attributes);
    ASSERT_EQ (created, 0);
    pthread_join (thread, nullptr);
}

// Chunks a project file may carry that the plug-in never wrote, restored on a thread with
// a 256 KB stack as a host's worker thread may have.
TEST_F (MemoryCheckChunks, UntrustedChunksOnASmallStack)
{
    constexpr size_t stackBytes = 256 * 1024;
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OK><PARAM id=\"Floor\" value=\"0.25\"/>";

    // Each level adds 3 bytes for "<a>" and 4 for "</a>". The Floor value ahead of the nesting
    // would show if the chunk were applied in part.
    auto nested = [&] (int depth)
    {
        std::string text = start;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return makeChunk (text + "</OK>");
    };

    // "&#x30;" is the character 0, so the whole value reads 0.125. One case below declares a
    // length that ends right after "&#x3", in the middle of the reference.
    const std::string cut = start + "<PARAM id=\"Feedback\" value=\"&#x30;.125\"/></OK>";

    // These chunks are all to be refused, including nesting of only 100 levels and the repeated
    // attributes. Each either starts with a valid Floor value or holds no usable parameter.
    const struct
    {
        const char* what;
        std::vector<uint8_t> chunk;
    } cases[] = {
        { "100 levels", nested (100) },
        { "1,000 levels", nested (1000) },
        { "30,000 levels", nested (30000) },
        { "&#x1 at the end", makeChunk ("<OK>&#x1") },
        { "&#65 without ';'", makeChunk (start + "<PARAM id=\"Feedback\" value=\"&#65\"/></OK>") },
        { "&amp without ';'", makeChunk (start + "<PARAM id=\"Feedback\" value=\"0.125&amp\"/></OK>") },
        { "reference cut by the length", makeChunk (cut, (int64_t) cut.find ("&#x3") + 4) },
        { "value twice", makeChunk (start + "<PARAM id=\"Feedback\" value=\"0.9\" value=\"0.1\"/></OK>") },
        { "id twice", makeChunk (start + "<PARAM id=\"Feedback\" id=\"Feedback\" value=\"0.9\"/></OK>") },
    };

    // Confirms that the chunks were built as deep as named: 100 levels add 700 bytes and 30,000
    // add 210,000, plus 5 for "</OK>". The 9 is the framing.
    ASSERT_EQ (cases[0].chunk.size() - 9, start.size() + 700 + 5);
    ASSERT_EQ (cases[2].chunk.size() - 9, start.size() + 210000 + 5);

    VstTestHost target;
    ASSERT_TRUE (load (target));
    startAudio (target);
    const auto before = randomise (target, 3);

    for (const auto& c : cases)
    {
        // Only the restore runs on the small stack; reading the values back happens on the test's
        // own thread after the join.
        runOnStack (stackBytes, [&] { target.setChunk (c.chunk, false); });

        const auto values = allValues (target);
        EXPECT_EQ (values, before) << c.what;
        for (int p = 0; p < 32; ++p)
            EXPECT_TRUE (std::isfinite (values[(size_t) p])) << c.what << ": " << hostParameters[p].name;
    }

    // The host is alive and a state the plug-in saved still restores on the same stack.
    const auto saved = randomise (host, 17);
    const auto good = host.getChunk (false);
    runOnStack (stackBytes, [&] { target.setChunk (good, false); });
    EXPECT_EQ (allValues (target), saved);

    // A non-silent block after the refused chunks and a good one shows that the instance still
    // processes and yields finite samples.
    std::vector<std::vector<float>> audio (2, std::vector<float> (256, 0.25f));
    target.processFloat (audio);
    for (const auto& channel : audio)
        for (float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));

    // The reference that was cut is well formed when whole.
    runOnStack (stackBytes, [&] { target.setChunk (makeChunk (cut), false); });
    // 0.125 and 0.25 are exact in a float, hence no tolerance. This proves the cut case above was
    // refused for its length and not for using a reference.
    EXPECT_EQ (target.getParameter (hostNumberOf ("Feedback")), 0.125f);
    EXPECT_EQ (target.getParameter (hostNumberOf ("Floor")), 0.25f);
}

} // namespace
