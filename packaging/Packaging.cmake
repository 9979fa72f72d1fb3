# What a desktop install holds besides the programs: man pages, the icon,
# AppStream metainfo and the changelog; then the Debian package, by CPack.
# Everything takes its version from the project's.

set(KESTRANO_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(generated ${CMAKE_BINARY_DIR}/packaging)
find_program(GZIP gzip REQUIRED)

# Compressed without a time stamp, so that a build gives the same bytes again.
function(kestrano_gzip input output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${GZIP} -9nc ${input} > ${output}
        DEPENDS ${input} VERBATIM)
endfunction()

set(documents)
foreach(page kestrano kestrano-query kestrano-master)
    configure_file(man/${page}.1.in ${generated}/${page}.1 @ONLY)
    kestrano_gzip(${generated}/${page}.1 ${generated}/${page}.1.gz)
    list(APPEND documents ${generated}/${page}.1.gz)
    install(FILES ${generated}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(packaging/changelog ${generated}/changelog @ONLY)
kestrano_gzip(${generated}/changelog ${generated}/changelog.gz)
list(APPEND documents ${generated}/changelog.gz)
install(FILES ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrano)

configure_file(data/net.kestrano.Kestrano.metainfo.xml.in ${generated}/net.kestrano.Kestrano.metainfo.xml @ONLY)
install(FILES ${generated}/net.kestrano.Kestrano.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: the drawing, and pictures of it in the sizes menus ask for.
install(FILES data/kestrano.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    foreach(size 48 256)
        set(picture ${generated}/kestrano-${size}.png)
        add_custom_command(OUTPUT ${picture}
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${picture} ${CMAKE_CURRENT_SOURCE_DIR}/data/kestrano.svg
            DEPENDS data/kestrano.svg VERBATIM)
        list(APPEND documents ${picture})
        install(FILES ${picture} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME kestrano.png)
    endforeach()
else()
    message(STATUS "Kestrano: rsvg-convert (librsvg2-bin) not found; the PNG icons are left out")
endif()
add_custom_target(kestrano_documents ALL DEPENDS ${documents})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrano)
set(CPACK_PACKAGE_VERSION ${KESTRANO_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "The Kestrano developers <developers@kestrano.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the game servers a game master server knows")
set(CPACK_PACKAGE_DESCRIPTION "Kestrano asks a game master server for the game servers it knows and\n\
lists every address that comes back, one line each, filtered by region,\n\
map and a few flags. The package holds the window (kestrano), the same\n\
query from a shell with whole lists and JSON output (kestrano-query), and\n\
a master server of your own for a LAN or a community (kestrano-master),\n\
with a sample list and a systemd unit.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, loaded: the window cannot open without Qt's platform plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)
