# The plug-in: JUCE builds one static library ("shared code", target KV637) holding the
# JUCE modules, the processor and the editor, linked with the engine library; the VST 2
# target and every test link it. processor/ and editor/ add their sources to it.
juce_add_plugin (KV637
    PRODUCT_NAME "KV-637"
    COMPANY_NAME "Velmoor Audio"
    BUNDLE_ID com.velmooraudio.kv637
    PLUGIN_MANUFACTURER_CODE Vlmr
    PLUGIN_CODE KVmq
    VERSION ${PROJECT_VERSION}
    FORMATS VST
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST2_CATEGORY kPlugCategEffect
    COPY_PLUGIN_AFTER_BUILD FALSE)

juce_generate_juce_header (KV637)

target_include_directories (KV637 PUBLIC "${PROJECT_SOURCE_DIR}")

target_compile_definitions (KV637 PUBLIC
    JUCE_VST3_CAN_REPLACE_VST2=0
    KV637_VERSION_TEXT="${PROJECT_VERSION}"
    KV637_BUILD_NUMBER_TEXT="${KV637_BUILD_NUMBER}")

target_link_libraries (KV637
    PRIVATE
        juce::juce_audio_processors
        juce::juce_gui_basics
        juce::juce_graphics
        juce::juce_data_structures
        juce::juce_events
        juce::juce_core
        juce::juce_audio_basics
        kv637_juce_settings
    PUBLIC
        kv637_engine
        PluginAssets
        SharedAssets
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# What a program built on the shared-code library needs to compile against it without
# compiling JUCE again: its include folders and definitions, and its link line.
add_library (kv637_plugin_code INTERFACE)
target_include_directories (kv637_plugin_code INTERFACE $<TARGET_PROPERTY:KV637,INCLUDE_DIRECTORIES>)
target_compile_definitions (kv637_plugin_code INTERFACE $<TARGET_PROPERTY:KV637,COMPILE_DEFINITIONS>)
target_link_libraries (kv637_plugin_code INTERFACE KV637)

# Linux hosts look for "<name>.so"; drop the "lib" prefix.
set_target_properties (KV637_VST PROPERTIES PREFIX "")

# JUCE links the plug-in with --no-undefined; a clang sanitizer build resolves the
# sanitizer runtime from the host executable instead.
if (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options (KV637_VST PRIVATE "-Wl,-z,undefs")
endif()
