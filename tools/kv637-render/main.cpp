/*
    kv637-render: renders audio through a VST 2 plug-in from the command line.

    The plug-in file is loaded through JUCE's own VST 2 hosting, prepared at the chosen
    sample rate and block size, optionally given a program and parameter values, and fed
    an input WAV (or a demo phrase made here) followed by a tail of silence. The result is
    written as a 32-bit float WAV with the plug-in's latency left in, so that what a host
    would hear, and when, is what lands in the file.

    Exit codes: 0 rendered, 1 the plug-in or a file failed, 2 bad arguments. Nothing is
    written unless the whole render succeeded.
*/

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Starts each message on stderr and fills in the command name in the usage text, so that both
// agree.
const char* const toolName = "kv637-render";

// Thrown for a command line that cannot be carried out as written. main catches it around
// parseArguments alone and turns it into exit code 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Thrown for what goes wrong once the arguments are accepted. main returns 1 for it, so a
// --program name that the plug-in does not have gives 1, not 2.
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The defaults and ranges in this text are typed by hand; a change in Options or parseArguments
// has to be repeated here.
void printUsage (std::ostream& out)
{
    out << "Usage: " << toolName
        << " --plugin FILE (--in IN.wav | --demo) --out OUT.wav [options]\n"
           "       "
        << toolName
        << " --plugin FILE --list [--rate HZ] [--block N]\n"
           "\n"
           "Renders audio through a VST 2 plug-in (loaded with JUCE's VST 2 hosting) and writes\n"
           "the result as a 32-bit float WAV. The plug-in's latency is not compensated.\n"
           "\n"
           "  --plugin FILE       the plug-in library (.so)\n"
           "  --in FILE           input audio (WAV or AIFF); a mono file feeds every input\n"
           "  --demo              use a few seconds of plucked notes and clicks made here instead\n"
           "  --out FILE          output WAV, written only when the render succeeds\n"
           "  --raw FILE          also write the samples exactly as the plug-in gave them: 64-bit\n"
           "                      little-endian floats, channels interleaved, no header\n"
           "  --rate HZ           sample rate (default: the input's rate; 44100 with --demo);\n"
           "                      must match the input's rate, no resampling is done\n"
           "  --block N           block size in samples (default 512)\n"
           "  --double            process in double precision (default: float)\n"
           "  --program NAME|N    select a program by name, or by number counted from 0\n"
           "  --param NAME=VALUE  set a parameter by name to a normalised value 0..1 (repeatable;\n"
           "                      applied after the program)\n"
           "  --tail SECONDS      silence added after the input (default 0)\n"
           "  --list              print the plug-in's programs and parameters, render nothing\n"
           "  --help              this text\n"
           "\n"
           "Exit codes: 0 rendered, 1 the plug-in or a file failed, 2 bad arguments.\n";
}

//==============================================================================
struct Options
{
    // Kept as typed; resolve makes them absolute later. An empty string means that the option was
    // not given.
    juce::String pluginPath, inputPath, outputPath, rawPath;
    bool demo = false, useDouble = false, list = false, help = false;
    // Empty means that no rate was asked for: the input file's own rate then counts, or 44100 with
    // --demo or --list.
    std::optional<double> sampleRate;
    int blockSize = 512;
    // Optional instead of an empty string, so that an empty name still reaches findProgram and
    // does not pass for a missing option.
    std::optional<juce::String> program;
    // Applied in command-line order, so for a name given twice the later value stands.
    std::vector<std::pair<juce::String, double>> parameters;
    double tailSeconds = 0.0;
};

// Accepts the text only if strtod used all of it: "512x" stops at the x and is refused. An empty
// text needs its own test, because end then points at the terminating zero as well. The words inf
// and nan, which strtod reads, fail the isfinite test.
double parseNumber (const juce::String& option, const juce::String& text)
{
    const auto s = text.trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod (s.c_str(), &end);
    if (s.empty() || end == nullptr || *end != 0 || ! std::isfinite (value))
        throw UsageError (option.toStdString() + " needs a number, not \"" + text.toStdString() + "\"");
    return value;
}

// Checks each value as it is read; rules that involve several options wait until the loop is over,
// so options may come in any order. Repeating an option replaces its earlier value, except for
// --param, which collects.
Options parseArguments (const juce::StringArray& args)
{
    Options o;

    for (int i = 0; i < args.size(); ++i)
    {
        juce::String option = args[i];
        std::optional<juce::String> inlineValue;

        // The split is at the first '=', so --param=Mix=0.5 becomes the option --param with the
        // value Mix=0.5.
        if (option.startsWith ("--") && option.containsChar ('='))
        {
            inlineValue = option.fromFirstOccurrenceOf ("=", false, false);
            option = option.upToFirstOccurrenceOf ("=", false, false);
        }

        // Holds i by reference: taking the next argument also moves the loop past it, so a branch
        // must call this exactly once. The next argument is taken even if it starts with dashes.
        auto value = [&]() -> juce::String
        {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw UsageError (option.toStdString() + " needs a value");
            return args[++i];
        };

        auto noValue = [&]
        {
            if (inlineValue)
                throw UsageError (option.toStdString() + " takes no value");
        };

        if (option == "--help" || option == "-h")
        {
            noValue();
            o.help = true;
        }
        else if (option == "--plugin")
            o.pluginPath = value();
        else if (option == "--in")
            o.inputPath = value();
        else if (option == "--out")
            o.outputPath = value();
        else if (option == "--raw")
            o.rawPath = value();
        else if (option == "--demo")
        {
            noValue();
            o.demo = true;
        }
        else if (option == "--double")
        {
            noValue();
            o.useDouble = true;
        }
        else if (option == "--list")
        {
            noValue();
            o.list = true;
        }
        else if (option == "--program")
            o.program = value();
        else if (option == "--rate")
        {
            const double rate = parseNumber (option, value());
            if (rate < 8000.0 || rate > 768000.0)
                throw UsageError ("--rate must lie between 8000 and 768000 Hz");
            o.sampleRate = rate;
        }
        else if (option == "--block")
        {
            const double block = parseNumber (option, value());
            // The floor comparison refuses fractions such as 512.5, and the range keeps the cast
            // to int exact.
            if (block != std::floor (block) || block < 1.0 || block > 65536.0)
                throw UsageError ("--block must be a whole number from 1 to 65536");
            o.blockSize = (int) block;
        }
        else if (option == "--tail")
        {
            const double tail = parseNumber (option, value());
            if (tail < 0.0 || tail > 3600.0)
                throw UsageError ("--tail must lie between 0 and 3600 seconds");
            o.tailSeconds = tail;
        }
        else if (option == "--param")
        {
            const auto assignment = value();
            if (! assignment.containsChar ('='))
                throw UsageError ("--param needs NAME=VALUE, not \"" + assignment.toStdString() + "\"");

            // The split is at the last '=', because a name may contain one but a number cannot:
            // A=B=0.5 sets the parameter "A=B" to 0.5.
            const auto name = assignment.upToLastOccurrenceOf ("=", false, false).trim();
            const double v = parseNumber ("--param " + name, assignment.fromLastOccurrenceOf ("=", false, false));
            if (name.isEmpty())
                throw UsageError ("--param needs a parameter name before '='");
            if (v < 0.0 || v > 1.0)
                throw UsageError ("--param " + name.toStdString() + ": the value is normalised and must lie in 0..1");
            o.parameters.push_back ({ name, v });
        }
        else
        {
            throw UsageError ("unknown argument \"" + option.toStdString() + "\"");
        }
    }

    // Comes before the required options, so --help is enough by itself. The loop has seen all
    // arguments by now, so an unknown one beside --help is still an error.
    if (o.help)
        return o;

    if (o.pluginPath.isEmpty())
        throw UsageError ("--plugin FILE is required");

    if (! o.list)
    {
        // Both sides are true when --demo and --in are given together and both false when neither
        // is, so equality means "not exactly one".
        if (o.demo == o.inputPath.isNotEmpty())
            throw UsageError ("give exactly one of --in FILE and --demo");
        if (o.outputPath.isEmpty())
            throw UsageError ("--out FILE is required");
    }

    return o;
}

// Relative paths start at the folder the tool was run from; getChildFile passes absolute ones
// through. run can therefore compare files by their full paths.
juce::File resolve (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

//==============================================================================
// The demo: a short phrase of plucked strings, panned across the stereo field, then a
// few clicks and room for the echoes to be heard.
class Xorshift
{
public:
    // The state runs from 1 to 4294967295, so the division gives 0 to 2 and subtracting 1 centres
    // it: a state of 1073741824 gives -0.5.
    float nextBipolar() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) ((double) state / 2147483648.0 - 1.0);
    }

private:
    // Must not be zero, since shifting and xoring zero gives zero for ever. The fixed seed makes
    // the demo the same on each run at a given rate.
    uint32_t state = 0x2545F491u;
};

// Adds the note to what out already holds, so overlapping notes mix. seconds sets both the length
// and the decay; pan runs from -1 (left) to 1 (right). The caller shares one noise source between
// notes, so each starts from a different burst.
void addPluck (juce::AudioBuffer<float>& out, double rate, double startSeconds, double frequency, double seconds, float level,
               float pan, Xorshift& noise)
{
    // Karplus-Strong: a noise burst circulating in a delay line one period long, averaged
    // (a gentle low-pass) and slightly damped on every pass.
    const int period = juce::jmax (2, (int) std::lround (rate / frequency));
    // Whole samples only: 44100 / 220 is 200.45, so the line holds 200 values.
    std::vector<float> line ((size_t) period);
    for (auto& x : line)
        x = noise.nextBipolar();

    const int start = (int) std::lround (startSeconds * rate);
    const int length = (int) std::lround (seconds * rate);
    // Each value is damped once per period. A note of 0.8 s at 44100 Hz with a period of 200 makes
    // 176.4 passes, so the factor is 0.001 to the power 1 / 176.4, about 0.962.
    const double damping = std::pow (0.001, 1.0 / (seconds * rate / period)); // -60 dB over the note
    // Equal-power panning: the squares of both gains add up to the square of level. A pan of 0
    // gives 0.707 on each side, -0.6 gives 0.894 left and 0.447 right.
    const float gains[2] = { level * std::sqrt (0.5f * (1.0f - pan)), level * std::sqrt (0.5f * (1.0f + pan)) };

    size_t read = 0;
    float previous = 0.0f;
    // The second condition cuts a note that would ring past the end of the buffer.
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const float x = line[read];
        // x is played as it was read; this average replaces it in the line and is heard one period
        // later.
        const float averaged = (float) (0.5 * (x + previous) * damping);
        previous = x;
        line[read] = averaged;
        read = (read + 1) % line.size();

        // A short fade-in keeps the attack from clicking.
        const float attack = juce::jmin (1.0f, (float) i / (float) (0.002 * rate));
        for (int ch = 0; ch < juce::jmin (2, out.getNumChannels()); ++ch)
            out.addSample (ch, start + i, x * attack * gains[ch]);
    }
}

// Fills four seconds of stereo, 176400 samples at 44100 Hz. The last note ends at 3.5 s, which
// leaves half a second for echoes; the final gain brings the highest peak, clicks included, to
// 0.5.
juce::AudioBuffer<float> makeDemo (double rate)
{
    juce::AudioBuffer<float> demo (2, (int) std::lround (4.0 * rate));
    demo.clear();
    Xorshift noise;

    struct Note
    {
        double start, frequency, seconds;
        float level, pan;
    };
    const Note phrase[] = {
        { 0.00, 164.81, 0.9, 0.8f, -0.6f }, // E3
        { 0.30, 196.00, 0.8, 0.6f, -0.2f }, // G3
        { 0.60, 220.00, 0.8, 0.6f, 0.2f },  // A3
        { 0.90, 246.94, 0.8, 0.6f, 0.6f },  // B3
        { 1.35, 293.66, 1.2, 0.7f, 0.0f },  // D4
        { 1.35, 196.00, 1.2, 0.4f, -0.4f }, // G3 under it
        { 2.10, 329.63, 1.4, 0.8f, 0.3f },  // E4
    };
    for (auto& n : phrase)
        addPluck (demo, rate, n.start, n.frequency, n.seconds, n.level, n.pan, noise);

    // Clicks: the echoes of a click are easy to count.
    for (auto [seconds, channel] : { std::pair { 3.2, 0 }, std::pair { 3.45, 1 } })
        demo.addSample (channel, (int) std::lround (seconds * rate), 0.9f);

    // Leave headroom for the echoes to build up.
    if (const float peak = demo.getMagnitude (0, demo.getNumSamples()); peak > 0.0f)
        demo.applyGain (0.5f / peak);

    return demo;
}

//==============================================================================
struct Input
{
    juce::AudioBuffer<float> audio;
    // The rate of the whole render, from the plug-in's preparation to the output file. It stays 0
    // with --list, where run picks a rate itself.
    double sampleRate = 0.0;
    juce::String description;
};

// With --demo the rate is free, because the phrase is computed at it. With a file the file
// decides, and --rate can only confirm it.
Input readInput (const Options& o)
{
    Input in;

    if (o.demo)
    {
        in.sampleRate = o.sampleRate.value_or (44100.0);
        in.audio = makeDemo (in.sampleRate);
        in.description = "demo phrase";
        return in;
    }

    const auto file = resolve (o.inputPath);
    if (! file.existsAsFile())
        throw RenderError ("input file " + file.getFullPathName().toStdString() + " does not exist");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw RenderError ("cannot read " + file.getFullPathName().toStdString() + " as WAV or AIFF audio");

    // The reader counts in 64 bits but a JUCE buffer in int; the limit of 1073741823 samples keeps
    // the casts below exact.
    if (reader->numChannels < 1 || reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
        throw RenderError ("input file " + file.getFullPathName().toStdString() + " has no channels or is too long");

    in.sampleRate = reader->sampleRate;
    if (o.sampleRate && std::abs (*o.sampleRate - in.sampleRate) > 1.0e-6)
        throw RenderError ("the input is at " + juce::String (in.sampleRate).toStdString() + " Hz but --rate "
                           + juce::String (*o.sampleRate).toStdString() + " was given; resample the input first");

    in.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&in.audio, 0, (int) reader->lengthInSamples, 0, true, true))
        throw RenderError ("reading " + file.getFullPathName().toStdString() + " failed");

    in.description = file.getFileName();
    return in;
}

//==============================================================================
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& file, double rate, int blockSize)
{
    if (! file.existsAsFile())
        throw RenderError ("plug-in file " + file.getFullPathName().toStdString() + " does not exist");

    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, file.getFullPathName());

    if (types.isEmpty())
        throw RenderError (file.getFullPathName().toStdString()
                           + " is not a VST 2 plug-in (it must be a .so library whose VSTPluginMain returns an effect)");

    juce::String error;
    // If the scan found several plug-ins in the file, the first is used.
    auto instance = format.createInstanceFromDescription (*types[0], rate, blockSize, error);
    if (instance == nullptr)
        throw RenderError ("could not instantiate " + file.getFullPathName().toStdString() + ": " + error.toStdString());

    return instance;
}

// Names win over numbers: a program called "3" is found before 3 is tried as an index. Case and
// outer spaces do not count, and of several equal names the first is returned.
int findProgram (juce::AudioPluginInstance& plugin, const juce::String& wanted)
{
    const int count = plugin.getNumPrograms();
    for (int p = 0; p < count; ++p)
        if (plugin.getProgramName (p).trim().equalsIgnoreCase (wanted.trim()))
            return p;

    // An empty text passes containsOnly too, and getIntValue would read it as 0 and pick the first
    // program, hence the second test.
    if (wanted.trim().containsOnly ("0123456789") && wanted.trim().isNotEmpty())
    {
        const int index = wanted.trim().getIntValue();
        if (index < count)
            return index;
    }

    juce::String known;
    for (int p = 0; p < count; ++p)
        known << "\n  " << p << ": " << plugin.getProgramName (p);
    throw RenderError ("the plug-in has no program \"" + wanted.toStdString() + "\"; its programs are:" + known.toStdString());
}

// Has to run before setParameter, because a program brings its own parameter values and would
// overwrite those set earlier.
void selectProgram (juce::AudioPluginInstance& plugin, int index)
{
    // Sent straight to the plug-in: JUCE skips a selection of the program already current,
    // which would leave that program's values unapplied. A plug-in may also drop the first
    // selection after it was prepared (taking it for a host restoring a stale program before
    // any audio), so the selection is sent twice; selecting the same program again changes
    // nothing else.
    for (int attempt = 0; attempt < 2; ++attempt)
        juce::VSTPluginFormat::dispatcher (&plugin, effSetProgram, 0, index, nullptr, 0.0f);

    // The current program is read back, so a refused selection ends the run instead of rendering
    // another sound.
    if (plugin.getCurrentProgram() != index)
        throw RenderError ("the plug-in did not accept program " + std::to_string (index));
}

// The first parameter whose name matches, ignoring case, is set. parseArguments has trimmed name
// and checked that value lies in 0..1.
void setParameter (juce::AudioPluginInstance& plugin, const juce::String& name, double value)
{
    for (auto* parameter : plugin.getParameters())
    {
        if (parameter->getName (256).trim().equalsIgnoreCase (name))
        {
            parameter->setValue ((float) value);
            return;
        }
    }

    juce::String known;
    for (auto* parameter : plugin.getParameters())
        known << "\n  " << parameter->getName (256);
    throw RenderError ("the plug-in has no parameter \"" + name.toStdString() + "\"; its parameters are:" + known.toStdString());
}

// run calls this right after prepareToPlay, so it shows the values the plug-in starts with;
// --program and --param are not applied with --list.
void listPlugin (juce::AudioPluginInstance& plugin)
{
    std::cout << "Plug-in:    " << plugin.getName() << " by " << plugin.getPluginDescription().manufacturerName << ", version "
              << plugin.getPluginDescription().version << "\n"
              << "Channels:   " << plugin.getTotalNumInputChannels() << " in, " << plugin.getTotalNumOutputChannels() << " out\n"
              << "Latency:    " << plugin.getLatencySamples() << " samples\n"
              << "Precision:  " << (plugin.supportsDoublePrecisionProcessing() ? "float and double" : "float") << "\n"
              << "Programs (" << plugin.getNumPrograms() << "):\n";
    for (int p = 0; p < plugin.getNumPrograms(); ++p)
        std::cout << "  " << p << ": " << plugin.getProgramName (p) << "\n";

    std::cout << "Parameters (" << plugin.getParameters().size() << "):\n";
    for (auto* parameter : plugin.getParameters())
        std::cout << "  " << parameter->getName (256) << " = " << parameter->getValue() << " ("
                  << parameter->getCurrentValueAsText() << ")\n";
}

//==============================================================================
struct RenderResult
{
    // Highest absolute value over all output channels; non-finite samples are left out, so a NaN
    // cannot spoil it.
    double peak = 0.0;
    // Counts samples, not frames: a stereo frame with NaN on both sides adds 2.
    size_t nonFinite = 0;
};

// Feeds the input and then silence through the plug-in, block by block, and collects totalLength
// samples per output channel. Sample must match the precision set before prepareToPlay. raw may be
// null when no raw copy is wanted.
template <typename Sample>
RenderResult render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input, int totalLength, int blockSize,
                     juce::AudioBuffer<float>& output, std::vector<double>* raw)
{
    const int numIns = plugin.getTotalNumInputChannels();
    const int numOuts = plugin.getTotalNumOutputChannels();
    // JUCE uses one buffer for input and output, so it needs the channels of the larger side: 1 in
    // and 2 out takes 2.
    const int numChannels = juce::jmax (1, numIns, numOuts);

    juce::AudioBuffer<Sample> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    output.setSize (numOuts, totalLength);
    // These zeros matter: a non-finite sample is skipped further down and keeps the 0 written
    // here.
    output.clear();
    if (raw != nullptr)
        raw->assign ((size_t) numOuts * (size_t) totalLength, 0.0);

    RenderResult result;

    for (int position = 0; position < totalLength; position += blockSize)
    {
        const int n = juce::jmin (blockSize, totalLength - position);
        // With 1000 input samples, a tail of 100 and blocks of 512, n is 512, 512, 76 and
        // fromInput is 512, 488, 0: in the last block 1000 - 1024 is negative and clamps to 0.
        const int fromInput = juce::jlimit (0, n, input.getNumSamples() - position);
        // The block still holds the previous output, which would otherwise be fed back during the
        // tail and on inputs without a source.
        block.clear();

        for (int ch = 0; ch < numIns; ++ch)
        {
            // Apart from mono files, channels pair up by number: plug-in inputs beyond the file's
            // channels stay silent, and file channels beyond numIns are not used.
            const int source = input.getNumChannels() == 1 ? 0 : ch;
            if (source < input.getNumChannels())
                for (int i = 0; i < fromInput; ++i)
                    block.setSample (ch, i, (Sample) input.getSample (source, position + i));
        }

        // Shares the memory of block but reports n samples, so a shorter last block stops the
        // plug-in at totalLength.
        juce::AudioBuffer<Sample> view (block.getArrayOfWritePointers(), numChannels, n);
        plugin.processBlock (view, midi);
        // Drops events the plug-in may have left here, which would otherwise be its input in the
        // next block.
        midi.clear();

        for (int ch = 0; ch < numOuts; ++ch)
        {
            for (int i = 0; i < n; ++i)
            {
                const Sample y = view.getSample (ch, i);
                // Stored before the finite check, so the raw data keeps NaN and infinity. With 2
                // outputs, frame 3 of channel 1 goes to 3 * 2 + 1 = 7. The index is computed in
                // size_t because the product can exceed an int.
                if (raw != nullptr)
                    (*raw)[(size_t) (position + i) * (size_t) numOuts + (size_t) ch] = (double) y;
                if (! std::isfinite ((double) y))
                {
                    ++result.nonFinite;
                    continue;
                }
                result.peak = juce::jmax (result.peak, std::abs ((double) y));
                // With double processing this is where the result is narrowed to float; raw keeps
                // the full value.
                output.setSample (ch, position + i, (float) y);
            }
        }
    }

    return result;
}

/** Writes `file` through a sibling that is moved over it at the end, so that a failure leaves no file. */
template <typename WriteTo>
void writeInPlace (const juce::File& file, WriteTo&& writeTo)
{
    const auto partial = file.getSiblingFile (file.getFileName() + ".partial");
    // JUCE's FileOutputStream appends to an existing file, so a leftover from an interrupted run
    // has to go first.
    partial.deleteFile();

    try
    {
        // The callbacks close their stream on leaving their scope, so nothing holds the file open
        // when it is moved.
        writeTo (partial);
    }
    catch (...)
    {
        partial.deleteFile();
        throw;
    }

    if (! partial.moveFileTo (file))
    {
        partial.deleteFile();
        throw RenderError ("cannot move the output into place at " + file.getFullPathName().toStdString());
    }
}

void writeRaw (const juce::File& file, const std::vector<double>& samples)
{
    writeInPlace (file,
                  [&] (const juce::File& partial)
                  {
                      juce::FileOutputStream stream (partial);
                      if (! stream.openedOk())
                          throw RenderError ("cannot write " + partial.getFullPathName().toStdString());
                      for (double x : samples)
                          stream.writeDouble (x); // little-endian
                      // Writes are buffered; without the flush, an error such as a full disk could
                      // arrive after the status was read.
                      stream.flush();
                      if (stream.getStatus().failed())
                          throw RenderError ("writing " + file.getFullPathName().toStdString() + " failed");
                  });
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    writeInPlace (file,
                  [&] (const juce::File& partial)
                  {
                      // createWriterFor takes over the stream only when it succeeds, so until then
                      // this pointer has to free it.
                      auto stream = std::make_unique<juce::FileOutputStream> (partial);
                      if (! stream->openedOk())
                          throw RenderError ("cannot write " + partial.getFullPathName().toStdString());

                      juce::WavAudioFormat wav;
                      // With 32 bits JUCE's WAV writer stores floats, so peaks above 1.0 are not
                      // clipped. The writer completes the header when it is destroyed at the end
                      // of this lambda, before the file is moved.
                      std::unique_ptr<juce::AudioFormatWriter> writer (
                          wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
                      if (writer == nullptr)
                          throw RenderError ("cannot create a WAV writer for " + file.getFullPathName().toStdString());
                      stream.release(); // the writer owns it now

                      if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
                          throw RenderError ("writing " + file.getFullPathName().toStdString() + " failed");
                  });
}

// A gain of 0.5 gives -6.02 dBFS. Zero is handled apart, since its logarithm is minus infinity.
juce::String decibels (double gain)
{
    return gain > 0.0 ? juce::String (20.0 * std::log10 (gain), 2) + " dBFS" : juce::String ("-inf dBFS");
}

// JUCE's hosting code logs every plug-in it loads; the report below says what matters.
class QuietLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// Checks the output paths first, then reads the input, which sets the rate, then loads and
// prepares the plug-in at that rate, renders, and writes the files once the plug-in is gone.
// Failures leave as exceptions.
int run (const Options& o)
{
    const auto pluginFile = resolve (o.pluginPath);
    const auto outputFile = o.list ? juce::File() : resolve (o.outputPath);

    if (! o.list)
    {
        std::vector<juce::File> outputs { outputFile };
        if (o.rawPath.isNotEmpty())
            outputs.push_back (resolve (o.rawPath));
        if (outputs.size() > 1 && outputs[0] == outputs[1])
            throw RenderError ("--raw must name another file than --out");

        // Done before anything is loaded, so a mistyped path does not cost a whole render.
        for (const auto& file : outputs)
        {
            if (! file.getParentDirectory().isDirectory())
                throw RenderError ("the output folder " + file.getParentDirectory().getFullPathName().toStdString()
                                   + " does not exist");
            if (file.isDirectory())
                throw RenderError ("the output " + file.getFullPathName().toStdString() + " is a folder");
            if (! o.demo && file == resolve (o.inputPath))
                throw RenderError ("the output file must not be the input file");
        }
    }

    Input input;
    if (! o.list)
        input = readInput (o);
    const double rate = o.list ? o.sampleRate.value_or (44100.0) : input.sampleRate;

    auto plugin = loadPlugin (pluginFile, rate, o.blockSize);

    if (o.useDouble && ! plugin->supportsDoublePrecisionProcessing())
        throw RenderError (plugin->getName().toStdString() + " does not process double precision; leave out --double");

    // The precision has to be settled before prepareToPlay and must agree with the render
    // instantiation chosen below.
    plugin->setProcessingPrecision (o.useDouble ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, o.blockSize);

    if (o.list)
    {
        listPlugin (*plugin);
        plugin->releaseResources();
        return 0;
    }

    if (o.program)
        selectProgram (*plugin, findProgram (*plugin, *o.program));
    for (auto& [name, value] : o.parameters)
        setParameter (*plugin, name, value);

    const int tailSamples = (int) std::lround (o.tailSeconds * rate);
    const int totalLength = input.audio.getNumSamples() + tailSamples;
    juce::AudioBuffer<float> output;
    std::vector<double> raw;
    // Null without --raw; render then skips a copy that takes 8 bytes per sample and channel.
    auto* const rawOut = o.rawPath.isNotEmpty() ? &raw : nullptr;

    // Times the processing alone; loading and file writing do not count.
    const double started = juce::Time::getMillisecondCounterHiRes();
    const auto result = o.useDouble ? render<double> (*plugin, input.audio, totalLength, o.blockSize, output, rawOut)
                                    : render<float> (*plugin, input.audio, totalLength, o.blockSize, output, rawOut);
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    // What the report needs from the plug-in is copied from here on, because the plug-in is
    // destroyed before the report is printed. Reading after the render gives the latency in force
    // at its end.
    const int latency = plugin->getLatencySamples();
    // -1 stands for a plug-in without programs, which the report prints as none.
    const int program = plugin->getNumPrograms() > 0 ? plugin->getCurrentProgram() : -1;
    const auto programName = program >= 0 ? plugin->getProgramName (program) : juce::String();
    const auto name = plugin->getName();
    const auto vendor = plugin->getPluginDescription().manufacturerName;
    plugin->releaseResources();
    plugin.reset();

    writeWav (outputFile, output, rate);
    if (rawOut != nullptr)
        writeRaw (resolve (o.rawPath), raw);

    const double audioSeconds = totalLength / rate;
    // Speed is audio time over processing time: 4 s rendered in 0.5 s prints 8.0x. A measured time
    // of 0 prints 0.0x instead of dividing by it.
    std::cout << "Plug-in:   " << name << " by " << vendor << " (" << pluginFile.getFullPathName() << ")\n"
              << "Program:   " << (program >= 0 ? juce::String (program) + " \"" + programName + "\"" : juce::String ("none"))
              << "\n";
    for (auto& [parameterName, value] : o.parameters)
        std::cout << "Parameter: " << parameterName << " = " << value << "\n";
    std::cout << "Input:     " << input.description << ", " << input.audio.getNumChannels() << " ch, "
              << input.audio.getNumSamples() << " samples + " << tailSamples << " samples of tail\n"
              << "Settings:  " << rate << " Hz, block " << o.blockSize << ", " << (o.useDouble ? "double" : "float")
              << " precision\n"
              << "Latency:   " << latency << " samples (" << juce::String (1000.0 * latency / rate, 2)
              << " ms), not compensated\n"
              << "Peak:      " << juce::String (result.peak, 6) << " (" << decibels (result.peak) << ")\n"
              << "Time:      " << juce::String (seconds, 3) << " s for " << juce::String (audioSeconds, 3) << " s of audio ("
              << juce::String (seconds > 0.0 ? audioSeconds / seconds : 0.0, 1) << "x real time)\n"
              << "Output:    " << outputFile.getFullPathName() << " (" << output.getNumChannels() << " ch, " << totalLength
              << " samples, 32-bit float)\n";
    if (rawOut != nullptr)
        std::cout << "Raw:       " << resolve (o.rawPath).getFullPathName() << " (64-bit float, interleaved)\n";

    // A warning only: the files are already written and the exit code stays 0.
    if (result.nonFinite > 0)
        std::cerr << toolName << ": warning: the plug-in produced " << result.nonFinite
                  << " non-finite samples; they were written as 0\n";

    return 0;
}

} // namespace

// Settles the arguments before JUCE is started, so --help and usage errors do not need it.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    try
    {
        options = parseArguments (args);
    }
    catch (const UsageError& e)
    {
        std::cerr << toolName << ": " << e.what() << "\nTry '" << toolName << " --help'.\n";
        return 2;
    }

    if (options.help)
    {
        printUsage (std::cout);
        return 0;
    }

    // JUCE's plug-in hosting needs the message manager that this object keeps alive. Being
    // declared first, it is destroyed last.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    QuietLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);
    // Locals are destroyed in reverse order, so this runs before quiet goes and JUCE keeps no
    // pointer to a dead logger.
    const juce::ScopeGuard restoreLogger { [] { juce::Logger::setCurrentLogger (nullptr); } };

    try
    {
        return run (options);
    }
    catch (const std::exception& e)
    {
        std::cerr << toolName << ": " << e.what() << "\n";
        return 1;
    }
}
