/*
 * Checks that a newly built processor already has its engine and its name.
 */
#include "processor/KV637Processor.h"

#include <gtest/gtest.h>

TEST (ProcessorSmoke, ConstructsWithEngine)
{
    juce::ScopedJuceInitialiser_GUI juce;
    VLM::KV637Processor processor;
    EXPECT_NE (processor.dsp, nullptr);
    EXPECT_EQ (processor.getName(), "KV-637");
}
