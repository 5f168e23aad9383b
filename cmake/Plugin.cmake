# The plug-in: JUCE builds one static library ("shared code", target KV637) holding the
# JUCE modules and the program's own code; the VST 2 target and every test link it.
juce_add_plugin (KV637
    PRODUCT_NAME "KV-637"
    COMPANY_NAME "Velmoor Audio"
    BUNDLE_ID com.velmooraudio.kv637
    PLUGIN_MANUFACTURER_CODE Vlmr
    PLUGIN_CODE KVmq
    VERSION 3.0.0
    FORMATS VST
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST2_CATEGORY kPlugCategEffect
    COPY_PLUGIN_AFTER_BUILD FALSE)

juce_generate_juce_header (KV637)

file (GLOB KV637_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/processor/*.cpp"
    "${CMAKE_SOURCE_DIR}/dsp/*.cpp" "${CMAKE_SOURCE_DIR}/dsp/chain/*.cpp"
    "${CMAKE_SOURCE_DIR}/editor/*.cpp"
    "${CMAKE_SOURCE_DIR}/editor/widgets/*.cpp")
target_sources (KV637 PRIVATE ${KV637_SOURCES})
target_include_directories (KV637 PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/dsp")

target_compile_definitions (KV637 PUBLIC
    JUCE_VST3_CAN_REPLACE_VST2=0
    KV637_VERSION_TEXT="3.0.0"
    KV637_BUILD_NUMBER_TEXT="332")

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
        Eigen3::Eigen
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

foreach (lib kv637_fftconvolver kv637_ir_data PluginAssets SharedAssets)
    if (TARGET ${lib})
        target_link_libraries (KV637 PUBLIC ${lib})
    endif()
endforeach()

# What a program built on the shared-code library needs to compile against it without
# compiling JUCE again: its include folders and definitions, and its link line.
add_library (kv637_plugin_code INTERFACE)
target_include_directories (kv637_plugin_code INTERFACE $<TARGET_PROPERTY:KV637,INCLUDE_DIRECTORIES>)
target_compile_definitions (kv637_plugin_code INTERFACE $<TARGET_PROPERTY:KV637,COMPILE_DEFINITIONS>)
target_link_libraries (kv637_plugin_code INTERFACE KV637)

set (KV637_VST_FILE "$<TARGET_FILE:KV637_VST>")

# Linux hosts look for "<name>.so"; drop the "lib" prefix.
set_target_properties (KV637_VST PROPERTIES PREFIX "")

# JUCE links the plug-in with --no-undefined; a clang sanitizer build resolves the
# sanitizer runtime from the host executable instead.
if (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options (KV637_VST PRIVATE "-Wl,-z,undefs")
endif()
