# Builds a small src/ tree in VESK_SCRATCH in which some files reach into a
# higher layer and others stay in bounds, runs the layers check (VESK_CHECK)
# on it and fails unless the check fails and names exactly the breaches.

file(REMOVE_RECURSE ${VESK_SCRATCH})
set(src ${VESK_SCRATCH}/src)

function(put path text)
    file(WRITE ${src}/${path} "${text}\n")
endfunction()

# The headers the tree's files include.
put(ui/MainWindow.h "#pragma once")
put(ui/panels/DrawingToolbar.h "#pragma once")
put(canvas/CanvasView.h "#pragma once")
put(canvas/CanvasScene.h "#pragma once")
put(items/ImageItem.h "#pragma once")
put(settings/SettingsManager.h "#pragma once")
put(platform/FileSync.h "#pragma once")

# Breaches: the board reaching the shell, the settings reaching the board.
put(canvas/CanvasScene.cpp "#include \"canvas/CanvasScene.h\"\n#include \"ui/MainWindow.h\"")
put(items/ImageItem.cpp "#  include <ui/panels/DrawingToolbar.h>")
put(menus/Menu.h "#include \"canvas/CanvasView.h\"")
put(settings/SettingsManager.cpp "#include \"items/ImageItem.h\"")
# In bounds: downward includes, the view and the window reaching the board,
# an include of something that is not ours, and one in a comment.
put(canvas/CanvasViewImport.cpp "#include \"canvas/CanvasView.h\"\n#include \"ui/MainWindow.h\"")
put(ui/MainWindow.cpp "#include \"canvas/CanvasScene.h\"\n#include \"canvas/CanvasView.h\"")
put(project/Store.cpp "#include \"settings/SettingsManager.h\"\n#include \"platform/FileSync.h\"\n#include <QWidget>")
put(network/Peer.cpp "// #include \"ui/MainWindow.h\" is not for the network\n#include \"items/ImageItem.h\"")

execute_process(COMMAND ${CMAKE_COMMAND} -DVESK_SOURCE_ROOT=${VESK_SCRATCH} -P ${VESK_CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")

if(result EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with breaches")
endif()
set(expected
    "src/canvas/CanvasScene.cpp: a board file includes \"ui/MainWindow.h\" of the shell"
    "src/items/ImageItem.cpp: a board file includes \"ui/panels/DrawingToolbar.h\" of the shell"
    "src/menus/Menu.h: a board file includes \"canvas/CanvasView.h\" of the shell"
    "src/settings/SettingsManager.cpp: a settings file includes \"items/ImageItem.h\" of the board")
foreach(line IN LISTS expected)
    string(FIND "${output}" "${line}" at)
    if(at LESS 0)
        message(FATAL_ERROR "the check missed: ${line}")
    endif()
endforeach()
string(REGEX MATCHALL "a [a-z]+ file includes" reported "${output}")
list(LENGTH reported count)
if(NOT count EQUAL 4)
    message(FATAL_ERROR "the check reported ${count} breaches instead of 4")
endif()
