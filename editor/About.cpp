#include "editor/About.h"

#include "editor/ProductInfo.h"
#include "editor/widgets/PictureStore.h"

#include "PluginAssets.h"
#include "SharedAssets.h"

#include <cmath>

namespace VLM
{

About::About()
    : juce::Component ("About")
{
    setOpaque (true);

    versionText = juce::String ("VERSION ") + ProductInfo::versionText + " BUILD " + ProductInfo::buildNumberText;

    // The label is as wide as the text at height 16 and draws it at height 14, which leaves
    // some air at its right end.
    auto typeface = juce::Typeface::createSystemTypefaceFor (SharedAssets::source_sans_pro_otf,
                                                             (size_t) SharedAssets::source_sans_pro_otfSize);
    const juce::Font font = typeface != nullptr ? juce::Font (typeface).withHeight (14.0f) : juce::Font (14.0f);
    const auto width = (int) std::ceil (font.withHeight (16.0f).getStringWidthFloat (versionText));
    versionLabel.setSize (width, (int) font.getHeight());
    versionLabel.setText (versionText, juce::dontSendNotification);
    versionLabel.setFont (font);

    // The picture comes after the font, which loads while the pictures are still decoding.
    aboutImage.setImagePlacement (juce::RectanglePlacement::centred);
    aboutImage.setImage (PictureStore::get (PluginAssets::About_png, PluginAssets::About_pngSize));
    aboutImage.addMouseListener (this, true);
    addAndMakeVisible (aboutImage);
    addAndMakeVisible (versionLabel);
}

About::~About() = default;

void About::mouseUp (const juce::MouseEvent&)
{
    toBack();
}

void About::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void About::resized()
{
    aboutImage.setBounds (getLocalBounds());
    // Keeps the label's right edge 115 pixels from the overlay's: at width 1000, a 150 wide label
    // starts at 735 and ends at 885.
    versionLabel.setTopLeftPosition (getWidth() - versionLabel.getWidth() - 115, 115);
}

} // namespace VLM
