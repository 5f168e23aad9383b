#include <JuceHeader.h>

#include <gtest/gtest.h>

// JUCE's GUI side lives for the whole run and shuts down before static destruction starts:
// a file-level static initialiser would shut it down from an exit handler, too late.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
