# What a user reads beside the programs: the README, the sample list, and in
# LICENSES the licence of Kestrano and of all that the zip holds of others'
# work, with an index of which covers which DLL. The texts come from this
# machine (Debian's records of the packages the DLLs come from) and from
# data/windows/, with the line ends Windows' text editors expect.
set(notices ${CMAKE_CURRENT_BINARY_DIR}/notices)
set(licences ${notices}/LICENSES)

# windows_text(SOURCE OUTPUT [CONFIGURE]): SOURCE, with CR LF line ends;
# with CONFIGURE, its @VARIABLES@ filled in.
function(windows_text source output)
    file(READ ${source} text)
    if(ARGN STREQUAL "CONFIGURE")
        string(CONFIGURE "${text}" text @ONLY)
    endif()
    string(REGEX REPLACE "\r*\n" "\r\n" text "${text}")
    file(WRITE ${output} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# debian_package(FILE VARIABLE): the Debian package that installed FILE.
function(debian_package file variable)
    execute_process(COMMAND dpkg -S ${file} OUTPUT_VARIABLE owner COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "[:,].*" "" owner "${owner}")
    set(${variable} ${owner} PARENT_SCOPE)
endfunction()

# debian_source(PACKAGE VARIABLE): its source as apt-get source takes it (NAME=VERSION).
function(debian_source package variable)
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package}=\${source:Version}" ${package}
                    OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} ${source} PARENT_SCOPE)
endfunction()

# title(TEXT VARIABLE): TEXT, underlined.
function(title text variable)
    string(LENGTH "${text}" length)
    string(REPEAT "=" ${length} line)
    set(${variable} "${text}\n${line}" PARENT_SCOPE)
endfunction()

windows_text(${PROJECT_SOURCE_DIR}/data/windows/README.txt.in ${notices}/README.txt CONFIGURE)
windows_text(${PROJECT_SOURCE_DIR}/data/servers.txt ${notices}/servers.txt)

list(GET KESTRANO_WINDOWS_DLL_DIRS 1 gcc_dlls)
list(GET KESTRANO_WINDOWS_DLL_DIRS 2 mingw_dlls)
debian_package(${gcc_dlls}/libstdc++-6.dll gcc_package)
debian_package(${mingw_dlls}/libwinpthread-1.dll mingw_package)
debian_source(${gcc_package} KESTRANO_GCC_SOURCE)
debian_source(${mingw_package} KESTRANO_MINGW_SOURCE)
debian_source(libmicrohttpd12 KESTRANO_MICROHTTPD_SOURCE)
windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${licences}/Kestrano.txt)
windows_text(${PROJECT_SOURCE_DIR}/app/fonts/OFL.txt ${licences}/LiberationSans-OFL.txt)
windows_text(/usr/share/doc/libqt6core6/copyright ${licences}/Qt/copyright.txt)
windows_text(/usr/share/common-licenses/LGPL-3 ${licences}/Qt/LGPL-3.txt)
windows_text(/usr/share/common-licenses/GPL-3 ${licences}/Qt/GPL-3.txt)
windows_text(/usr/share/doc/${gcc_package}/copyright ${licences}/MinGW-w64/GCC-runtime.txt)
windows_text(/usr/share/common-licenses/GPL-3 ${licences}/MinGW-w64/GPL-3.txt)
windows_text(/usr/share/doc/${mingw_package}/copyright ${licences}/MinGW-w64/mingw-w64.txt)
windows_text(/usr/share/doc/libmicrohttpd12/copyright ${licences}/libmicrohttpd/copyright.txt)
windows_text(/usr/share/common-licenses/LGPL-2.1 ${licences}/libmicrohttpd/LGPL-2.1.txt)

# Where the source of the Qt built is and how it was built: the version of
# Debian's qt6-base whose source scripts/windows.sh built (the host's Qt
# tools come from it), the configure options it wrote beside that Qt, and
# the toolchain file.
set(qt_options ${KESTRANO_QT_PREFIX}/configure-options.txt)
if(NOT EXISTS ${qt_options})
    message(FATAL_ERROR "Kestrano: ${qt_options} is missing; scripts/windows.sh writes it beside the Qt it builds")
endif()
execute_process(COMMAND dpkg-query -W -f=\${Version} qt6-base-dev
                OUTPUT_VARIABLE KESTRANO_QT_SOURCE_VERSION COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^[0-9]+:" "" KESTRANO_QT_DSC_VERSION ${KESTRANO_QT_SOURCE_VERSION})
string(REGEX REPLACE "-[^-]*$" "" KESTRANO_QT_UPSTREAM ${KESTRANO_QT_DSC_VERSION})
string(REPLACE "+" "%2B" KESTRANO_QT_SNAPSHOT_VERSION ${KESTRANO_QT_SOURCE_VERSION})
file(STRINGS ${qt_options} options)
list(TRANSFORM options PREPEND "        ")
list(JOIN options " \\\n" KESTRANO_QT_CONFIGURE_OPTIONS)
file(READ ${CMAKE_TOOLCHAIN_FILE} toolchain)
string(STRIP "${toolchain}" toolchain)
# Indented, blank lines left blank.
string(REPLACE "\n" "\n    " toolchain "    ${toolchain}")
string(REPLACE "\n    \n" "\n\n" KESTRANO_TOOLCHAIN "${toolchain}")
title("The source of Qt in Kestrano ${PROJECT_VERSION} for Windows" KESTRANO_QT_SOURCE_TITLE)
windows_text(${PROJECT_SOURCE_DIR}/data/windows/Qt-SOURCE.txt.in ${licences}/Qt/SOURCE.txt CONFIGURE)
install(DIRECTORY ${notices}/ DESTINATION . COMPONENT windows)

# The index of LICENSES names the DLLs each licence covers, as the install
# finds them: it is written once they are in.
title("The licences in Kestrano ${PROJECT_VERSION} for Windows" KESTRANO_LICENCES_TITLE)
configure_file(${PROJECT_SOURCE_DIR}/data/windows/LICENSES.txt.in LICENSES.txt.in @ONLY)
install(CODE "set(KESTRANO_LICENCES_INDEX \"${CMAKE_CURRENT_BINARY_DIR}/LICENSES.txt.in\")" COMPONENT windows)
install(CODE [[
    # installed(VARIABLE PATTERN...): the installed files that match, as
    # Windows names them, one a line, indented for the list.
    function(installed variable)
        set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        set(found)
        foreach(pattern IN LISTS ARGN)
            file(GLOB files RELATIVE ${prefix} ${prefix}/${pattern})
            list(APPEND found ${files})
        endforeach()
        list(SORT found)
        list(TRANSFORM found REPLACE "/" "\\\\")
        list(TRANSFORM found PREPEND "        ")
        list(JOIN found "\n" found)
        set(${variable} "${found}" PARENT_SCOPE)
    endfunction()
    installed(KESTRANO_QT_DLLS Qt6*.dll platforms/*.dll styles/*.dll)
    installed(KESTRANO_GCC_DLLS libstdc++*.dll libgcc*.dll)
    installed(KESTRANO_WINPTHREAD_DLLS libwinpthread*.dll)
    installed(KESTRANO_MICROHTTPD_DLLS libmicrohttpd*.dll)
    file(READ ${KESTRANO_LICENCES_INDEX} index)
    string(CONFIGURE "${index}" index)
    string(REGEX REPLACE "\r*\n" "\r\n" index "${index}")
    file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/LICENSES/README.txt" "${index}")
]] COMPONENT windows)
