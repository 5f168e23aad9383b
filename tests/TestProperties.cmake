# Read by CTest after the discovered test lists: labels by program and by subject.
#   unit, host  the program a test belongs to
#   editor      tests that open the editor on the X display
#   memcheck    the set the memory-checked (sanitizer) build runs
# Each test runs in a process of its own, side by side with others: tests keep their files
# in folders of their own (mkdtemp, or named after the process) and share only the X
# display. Tests that open windows there take turns with each other (a window of another
# program can take the keyboard focus, which closes an open menu), and the one that drives
# the server's pointer and keyboard and counts the windows on the screen runs alone.
set (editor_tests "^(Editor[A-Za-z]*|ManualAndLinks|PluginInfoText|PresetExport|FilmstripControls|MemoryCheckEditor|MemoryCheckEditorInHost|MemoryCheckInfoBox|MemoryCheckPresetExport)\\.")
set (alone_tests "^MemoryCheckEditorInHost\\.ClosingTheEditorClosesItsOpenDialogAtOnce$")
set (memcheck_tests "^(MemoryCheck[A-Za-z]*\\.|SignalChain\\.BadInputNeverSticks$|Render\\.OutputHasTheLengthAndLatencyThePluginReports$)")

foreach (program unit host)
    foreach (test IN LISTS kv637_${program}_tests_TESTS)
        set (labels ${program})
        if (test MATCHES "${editor_tests}")
            list (APPEND labels editor)
            set_tests_properties ("${test}" PROPERTIES RESOURCE_LOCK x_display)
        endif()
        if (test MATCHES "${memcheck_tests}")
            list (APPEND labels memcheck)
        endif()
        set_tests_properties ("${test}" PROPERTIES LABELS "${labels}")
        if (test MATCHES "${alone_tests}")
            set_tests_properties ("${test}" PROPERTIES RUN_SERIAL TRUE)
        endif()
    endforeach()
endforeach()
