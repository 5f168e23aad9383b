# Everything comes from Debian's packages (scripts/install-deps.sh installs them).

# Debian's JUCE package declares itself 64-bit only; it is plain source, so the 32-bit
# build borrows the 64-bit pointer size while the package configures itself.
set (KV637_SAVED_SIZEOF_VOID_P ${CMAKE_SIZEOF_VOID_P})
set (CMAKE_SIZEOF_VOID_P 8)
find_package (JUCE 7.0.5 CONFIG REQUIRED)
set (CMAKE_SIZEOF_VOID_P ${KV637_SAVED_SIZEOF_VOID_P})

# JUCE's modules are plain interface targets, not imported ones: mark their folders as
# system folders so that warnings in JUCE's headers stay out of the project's own.
foreach (module IN ITEMS juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_plugin_client
        juce_audio_processors juce_audio_utils juce_core juce_data_structures juce_dsp juce_events
        juce_graphics juce_gui_basics juce_gui_extra juce_vst3_headers juce_lilv_headers juce_ara_headers)
    if (TARGET ${module})
        get_target_property (dirs ${module} INTERFACE_INCLUDE_DIRECTORIES)
        if (dirs)
            set_property (TARGET ${module} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
        endif()
    endif()
endforeach()

find_package (PkgConfig REQUIRED)
pkg_check_modules (FST REQUIRED fst)
find_package (Eigen3 3.4 REQUIRED NO_MODULE)
find_package (ZLIB REQUIRED)
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)
find_package (Threads REQUIRED)
pkg_check_modules (FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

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

# juce_core's headers and the settings they expect, without its sources: for project code
# outside the shared-code library that calls a few juce_core functions, which the plug-in's
# own copy of juce_core provides at link time.
add_library (kv637_juce_core_headers INTERFACE)
target_include_directories (kv637_juce_core_headers SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions (kv637_juce_core_headers INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)
target_link_libraries (kv637_juce_core_headers INTERFACE kv637_juce_settings)
