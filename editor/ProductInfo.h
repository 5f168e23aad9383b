#pragma once

// Identity texts that the editor shows and writes: the about label, the information box,
// the preset export and the manual's file name.

#ifndef KV637_VERSION_TEXT
 #define KV637_VERSION_TEXT "3.0.0"
#endif

#ifndef KV637_BUILD_NUMBER_TEXT
 #define KV637_BUILD_NUMBER_TEXT "332"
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
