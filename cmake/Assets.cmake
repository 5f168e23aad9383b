# The editor's embedded pictures and fonts: two tables generated at build time from the
# asset folders, each with named pointers, sizes and a lookup by name.
function (kv637_add_asset_table target folder)
    file (GLOB files CONFIGURE_DEPENDS "${folder}/*.png" "${folder}/*.ico" "${folder}/*.icns" "${folder}/*.ttf" "${folder}/*.otf")
    list (SORT files)
    if (NOT files)
        message (FATAL_ERROR "No asset files in ${folder}")
    endif()
    juce_add_binary_data (${target} HEADER_NAME ${target}.h NAMESPACE ${target} SOURCES ${files})
    set_target_properties (${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

if (EXISTS "${CMAKE_SOURCE_DIR}/assets/plugin/Background.png")
    kv637_add_asset_table (PluginAssets "${CMAKE_SOURCE_DIR}/assets/plugin")
    kv637_add_asset_table (SharedAssets "${CMAKE_SOURCE_DIR}/assets/shared")
    set (KV637_HAVE_ASSETS ON)
else()
    set (KV637_HAVE_ASSETS OFF)
endif()

# The reverb's impulse responses, compiled in as binary data.
if (EXISTS "${CMAKE_SOURCE_DIR}/dsp/ir/CMakeLists.txt")
    add_subdirectory ("${CMAKE_SOURCE_DIR}/dsp/ir")
endif()
if (EXISTS "${CMAKE_SOURCE_DIR}/dsp/fftconvolver/CMakeLists.txt")
    add_subdirectory ("${CMAKE_SOURCE_DIR}/dsp/fftconvolver")
endif()
