# Fails when a file under src/ includes a header of a layer above its own
# (see VeskLayers.cmake), for example a board file including a shell header
# such as "ui/MainWindow.h" or "canvas/CanvasView.h". Every offending include
# is listed with its file.
#
# Usage: cmake -DVESK_SOURCE_ROOT=<checkout> -P cmake/CheckLayers.cmake

if(NOT VESK_SOURCE_ROOT)
    message(FATAL_ERROR "CheckLayers: set VESK_SOURCE_ROOT to the folder that holds src/")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/VeskLayers.cmake)

set(src ${VESK_SOURCE_ROOT}/src)
file(GLOB_RECURSE files RELATIVE ${src} ${src}/*.cpp ${src}/*.h)
list(SORT files)

set(violations 0)
foreach(file IN LISTS files)
    vesk_layer_of(${file} layer)
    vesk_layer_rank(${layer} rank)
    file(STRINGS ${src}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" header "${line}")
        # Only headers of our own say anything about layers.
        if(NOT EXISTS ${src}/${header} OR IS_DIRECTORY ${src}/${header})
            continue()
        endif()
        vesk_layer_of(${header} headerLayer)
        vesk_layer_rank(${headerLayer} headerRank)
        if(headerRank GREATER rank)
            message("src/${file}: a ${layer} file includes \"${header}\" of the ${headerLayer}")
            math(EXPR violations "${violations} + 1")
        endif()
    endforeach()
endforeach()

if(violations GREATER 0)
    message(FATAL_ERROR "${violations} include(s) reach a layer above their own file's")
endif()
list(LENGTH files count)
message("Layers kept: ${count} files checked")
