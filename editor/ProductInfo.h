#pragma once

// Identity texts that the editor shows and writes: the about label, the information box,
// the preset export and the manual's file name.

// The build defines both from the project's version and build number.
#if ! defined(KV637_VERSION_TEXT) || ! defined(KV637_BUILD_NUMBER_TEXT)
 #error "KV637_VERSION_TEXT and KV637_BUILD_NUMBER_TEXT come from the build (cmake/Plugin.cmake)"
#endif

namespace VLM::ProductInfo
{

inline constexpr const char* productName = "KV-637";
inline constexpr const char* versionText = KV637_VERSION_TEXT;
inline constexpr const char* buildNumberText = KV637_BUILD_NUMBER_TEXT;

/** Where an installed manual lives under the installed-programs folder. */
inline constexpr const char* makerFolderName = "Velmoor Audio";
inline constexpr const char* manualsFolderName = "Manuals";

} // namespace VLM::ProductInfo
