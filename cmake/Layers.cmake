# Layering the build enforces.
#
# Every target sees only its own folder and the folders of the targets it links. The include
# root of a target is a small tree of symbolic links under build/layers/<target>/ that holds just
# that target's folder, so `#include "app/Helper.h"` from a target below the app layer fails to
# compile: the path simply does not exist for it. Dependencies are declared downwards only.
#
# Layers, bottom to top:
#   platform (interfaces and plain helpers) and site (the site's path table)
#   platform backends: glib, posix, curl, pulse, gtk
#   lyrics, audio
#   app (Helper, the desktop shell interface)
#   desktop (the desktop edition's module, loaded at run time)
#   the executable (entry point, self-tests, wiring of backends)

# mirn_expose(<target> <folder> [HEADERS_ONLY | FILES <header>...])
# Gives `target` the include root that exposes src/<folder>. With HEADERS_ONLY only the headers
# directly in that folder are exposed (not its sub-folders), which is how the platform interfaces
# are kept apart from their backends; with FILES only the headers named.
function(mirn_expose target folder)
    cmake_parse_arguments(ARG "HEADERS_ONLY" "" "FILES" ${ARGN})
    set(root "${CMAKE_BINARY_DIR}/layers/${target}")
    set(source "${PROJECT_SOURCE_DIR}/src/${folder}")
    if(ARG_HEADERS_ONLY OR ARG_FILES)
        file(MAKE_DIRECTORY "${root}/${folder}")
        if(ARG_FILES)
            list(TRANSFORM ARG_FILES PREPEND "${source}/" OUTPUT_VARIABLE headers)
        else()
            file(GLOB headers CONFIGURE_DEPENDS "${source}/*.h")
        endif()
        foreach(header IN LISTS headers)
            get_filename_component(name "${header}" NAME)
            file(CREATE_LINK "${header}" "${root}/${folder}/${name}" SYMBOLIC)
        endforeach()
    else()
        get_filename_component(parent "${root}/${folder}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        file(CREATE_LINK "${source}" "${root}/${folder}" SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()

# mirn_layer_probe(<name> <source> <target>)
# A test that compiles `source` with the include roots `target` offers and passes only when the
# compiler cannot find the include the source names: proof that the layering holds.
function(mirn_layer_probe name source target)
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(${name} PRIVATE ${target})
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
    set_tests_properties(${name} PROPERTIES LABELS layering
                         PASS_REGULAR_EXPRESSION "No such file or directory")
endfunction()
