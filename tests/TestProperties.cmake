# Read by CTest after the discovered test lists: labels by program and by subject.
#   unit, host  the program a test belongs to
#   editor      tests that open the editor on the X display
#   memcheck    the set the memory-checked (sanitizer) build runs
# Each test runs in a process of its own, side by side with others: tests keep their files
# in folders of their own (mkdtemp, or named after the process) and share only the X
# display, which serves several programs at once; none needs a lock.
set (editor_tests "^(Editor[A-Za-z]*|ManualAndLinks|PluginInfoText|PresetExport|FilmstripControls|MemoryCheckEditor|MemoryCheckEditorInHost|MemoryCheckInfoBox|MemoryCheckPresetExport)\\.")
set (memcheck_tests "^(MemoryCheck[A-Za-z]*\\.|SignalChain\\.BadInputNeverSticks$|Render\\.OutputHasTheLengthAndLatencyThePluginReports$)")

foreach (program unit host)
    foreach (test IN LISTS kv637_${program}_tests_TESTS)
        set (labels ${program})
        if (test MATCHES "${editor_tests}")
            list (APPEND labels editor)
        endif()
        if (test MATCHES "${memcheck_tests}")
            list (APPEND labels memcheck)
        endif()
        set_tests_properties ("${test}" PROPERTIES LABELS "${labels}")
    endforeach()
endforeach()
