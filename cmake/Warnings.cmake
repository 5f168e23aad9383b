# Warnings for the project's own code: JUCE's recommended set, as errors. Targets that hold
# only the project's code link kv637_warnings; the shared-code target KV637 also compiles
# JUCE's module sources, so its own files are marked one by one (kv637_warnings_as_errors).
option (KV637_WERROR "Treat warnings in the project's own code as errors" ON)

add_library (kv637_warnings INTERFACE)
target_link_libraries (kv637_warnings INTERFACE juce::juce_recommended_warning_flags)
if (KV637_WERROR)
    target_compile_options (kv637_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()

# kv637_warnings_as_errors (<sources of the KV637 target>...)
function (kv637_warnings_as_errors)
    if (KV637_WERROR)
        set_property (SOURCE ${ARGN} TARGET_DIRECTORY KV637 APPEND PROPERTY COMPILE_OPTIONS -Werror)
    endif()
endfunction()
