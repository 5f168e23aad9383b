#pragma once

#include "editor/ProductInfo.h"

#include <JuceHeader.h>

// The maker's web addresses. They are fixed at build time; nothing from outside the plug-in
// ever becomes part of an address that is handed to the browser.

namespace VLM::Links
{

/** The maker's home page, opened by the banner button. */
inline constexpr const char* siteAddress = "https://www.velmooraudio.com";

/** The user's account page on the site, opened by "Check for Updates...". */
inline constexpr const char* accountPagePath = "/my-account";

/** Folder of the product downloads on the site; the manual's file name follows it. */
inline constexpr const char* manualDownloadFolderPath = "/files/content/products/sorvane_nx-48/";

inline juce::String accountPageAddress()
{
    return juce::String (siteAddress) + accountPagePath;
}

inline juce::String manualDownloadAddress()
{
    return juce::String (siteAddress) + manualDownloadFolderPath + "VelmoorAudio_" + ProductInfo::productName + "_Manual.pdf";
}

} // namespace VLM::Links
