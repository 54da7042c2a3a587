# Assembles a relocatable application bundle of `target` under build/bundles:
#   <bundle>/Contents/Info.plist, Contents/MacOS/MirnAudioHelper, Contents/Resources/... (the
#   resources folder, and the client page and bridge script built from client/)
# The desktop bundle also carries the desktop module in Contents/Frameworks.
function(mirn_add_bundle target bundle identifier displayName desktop)
    set(dir "${CMAKE_BINARY_DIR}/bundles/${bundle}")
    set(MIRN_BUNDLE_IDENTIFIER "${identifier}")
    set(MIRN_BUNDLE_NAME "${displayName}")
    set(moduleCommands)
    set(moduleTarget)
    if(desktop)
        set(MIRN_DESKTOP_KEY "\t<key>MirnDesktopApp</key>\n\t<true/>\n")
        set(moduleTarget MirnDesktop MirnWebExtension)
        set(moduleCommands
            COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/Contents/Frameworks/WebExtensions"
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:MirnDesktop>
                    "${dir}/Contents/Frameworks/libMirnDesktop.so"
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:MirnWebExtension>
                    "${dir}/Contents/Frameworks/WebExtensions/libMirnWebExtension.so"
            COMMAND ${CMAKE_COMMAND} -E copy_if_different "${MIRN_UPDATE_KEY_FILE}"
                    "${dir}/Contents/Resources/update-public.der")
    else()
        set(MIRN_DESKTOP_KEY "")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in "${dir}/Contents/Info.plist" @ONLY)
    string(MAKE_C_IDENTIFIER "bundle_${identifier}" bundleTarget)
    add_custom_target(${bundleTarget} ALL
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/Contents/MacOS" "${dir}/Contents/Resources"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> "${dir}/Contents/MacOS/MirnAudioHelper"
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources "${dir}/Contents/Resources"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/Contents/Resources/Client"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${MIRN_CLIENT_OUTPUT}/Client/netease.html"
                "${dir}/Contents/Resources/Client/netease.html"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${MIRN_CLIENT_OUTPUT}/bridge.js"
                "${dir}/Contents/Resources/bridge.js"
        ${moduleCommands}
        DEPENDS ${target} ${moduleTarget} client_page
        COMMENT "Assembling ${bundle}"
        VERBATIM)
endfunction()
