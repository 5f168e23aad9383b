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

kv637_add_asset_table (PluginAssets "${PROJECT_SOURCE_DIR}/assets/plugin")
kv637_add_asset_table (SharedAssets "${PROJECT_SOURCE_DIR}/assets/shared")
