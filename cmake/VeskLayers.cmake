# The layers of src/, lowest first. A file may include headers of its own
# layer and of the layers below it, never of a layer above:
#
#   platform  src/platform: stand-in layers for platform interfaces, the debug log
#   settings  src/settings: settings, profile, device identity, crypto, key store
#   board     src/items, src/canvas (without the view), src/comments, src/menus,
#             src/project, src/network: the board and everything that edits,
#             stores or shares it
#   shell     src/ui and its sub-folders, the board view (src/canvas/CanvasView*),
#             and any other folder: the window, panels and dialogs around the board
#   app       src/app and src/platform/crashmessage: the programs' main()
#
# src/CMakeLists.txt builds one library a layer from these rules, and the
# layers check (tests/layers) fails when a file includes a header of a layer
# above its own. Used by both, in a configure and in script mode.

set(VESK_LAYERS platform settings board shell app)

# The layer of a file, from its path relative to src/.
function(vesk_layer_of relative out)
    if(relative MATCHES "^app/" OR relative MATCHES "^platform/crashmessage/")
        set(layer app)
    elseif(relative MATCHES "^platform/")
        set(layer platform)
    elseif(relative MATCHES "^settings/")
        set(layer settings)
    elseif(relative MATCHES "^canvas/CanvasView[^/]*$")
        set(layer shell)
    elseif(relative MATCHES "^(items|canvas|comments|menus|project|network)/")
        set(layer board)
    else()
        # src/ui, src/ui/panels and folders still to come (dialogs): the
        # top library takes them, so that a new folder builds at once and the
        # layers check still keeps the board from reaching it.
        set(layer shell)
    endif()
    set(${out} ${layer} PARENT_SCOPE)
endfunction()

# The layer's position in VESK_LAYERS: a file may include ranks up to its own.
function(vesk_layer_rank layer out)
    list(FIND VESK_LAYERS ${layer} rank)
    set(${out} ${rank} PARENT_SCOPE)
endfunction()

# The project headers (paths relative to src/) that a file includes with quotes.
function(vesk_quoted_includes file out)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    set(found)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
        list(APPEND found ${header})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The library that a test or benchmark program links: vesk_shell when its
# source, or a header of its own (beside it or in one of the further folders
# given), includes a header of the shell; vesk_board otherwise. Configure mode.
function(vesk_library_for source out)
    get_filename_component(folder ${source} DIRECTORY)
    set(queue ${source})
    set(seen)
    set(library vesk_board)
    while(queue)
        list(POP_FRONT queue file)
        if(file IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${file})
        vesk_quoted_includes(${file} headers)
        foreach(header IN LISTS headers)
            if(EXISTS ${PROJECT_SOURCE_DIR}/src/${header})
                vesk_layer_of(${header} layer)
                if(layer STREQUAL "shell" OR layer STREQUAL "app")
                    set(library vesk_shell)
                endif()
                continue()
            endif()
            foreach(search IN ITEMS ${folder} ${ARGN})
                if(EXISTS ${search}/${header})
                    list(APPEND queue ${search}/${header})
                    break()
                endif()
            endforeach()
        endforeach()
    endwhile()
    set(${out} ${library} PARENT_SCOPE)
endfunction()
