# Everything comes from Debian's packages (scripts/install-deps.sh installs them).

# Debian's JUCE package declares itself 64-bit only; it is plain source, so the 32-bit
# build borrows the 64-bit pointer size while the package configures itself.
set (KV637_SAVED_SIZEOF_VOID_P ${CMAKE_SIZEOF_VOID_P})
set (CMAKE_SIZEOF_VOID_P 8)
find_package (JUCE 7.0.5 CONFIG REQUIRED)
set (CMAKE_SIZEOF_VOID_P ${KV637_SAVED_SIZEOF_VOID_P})

find_package (PkgConfig REQUIRED)
pkg_check_modules (FST REQUIRED fst)
find_package (Eigen3 3.4 REQUIRED NO_MODULE)
find_package (ZLIB REQUIRED)
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)
find_package (Threads REQUIRED)

# Settings every JUCE target of the project shares.
add_library (kv637_juce_settings INTERFACE)
target_compile_definitions (kv637_juce_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
target_link_libraries (kv637_juce_settings INTERFACE ZLIB::ZLIB PNG::PNG JPEG::JPEG Threads::Threads ${CMAKE_DL_LIBS})
