# JUCE's VST 2 code includes pluginterfaces/vst2.x/aeffect.h and aeffectx.h; the project's
# own layer in vst2/ provides them on top of FST's header set.
juce_set_vst2_sdk_path ("${CMAKE_SOURCE_DIR}/vst2")
set_property (TARGET juce_vst2_sdk APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "/usr/include/pluginterfaces")

# FST marks its guessed definitions with #warning; the layer mends them, so the notes are
# switched off for the code that includes the layer (and only there).
target_compile_options (juce_vst2_sdk INTERFACE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-cpp>
    "$<$<CXX_COMPILER_ID:Clang>:-Wno-#warnings>")
