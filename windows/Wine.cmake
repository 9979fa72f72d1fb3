# The tests of the cross-build for Windows run under Wine, through
# wine-run.sh, ctest's emulator for every program built here: in a Wine
# prefix of the build's own, with the folders of the DLLs the programs need
# on WINEPATH. The same folders are where the zip's DLLs are taken from.

# Qt's DLLs are in the bin folder of the Qt found; the MinGW runtime's are
# where the compiler finds them.
get_filename_component(KESTRANO_QT_PREFIX ${Qt6_DIR}/../../.. ABSOLUTE)
set(KESTRANO_WINDOWS_DLL_DIRS ${KESTRANO_QT_PREFIX}/bin)
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(folder ${path} DIRECTORY)
    get_filename_component(folder ${folder} REALPATH)
    list(APPEND KESTRANO_WINDOWS_DLL_DIRS ${folder})
endforeach()
# libmicrohttpd's, where pkg-config says it is.
find_package(PkgConfig REQUIRED)
pkg_get_variable(KESTRANO_MICROHTTPD_PREFIX libmicrohttpd prefix)
if(NOT KESTRANO_MICROHTTPD_PREFIX)
    message(FATAL_ERROR "Kestrano: libmicrohttpd for Windows not found (scripts/windows.sh builds it)")
endif()
list(APPEND KESTRANO_WINDOWS_DLL_DIRS ${KESTRANO_MICROHTTPD_PREFIX}/bin)

# The folders as Windows programs under Wine name them: drive Z: is /.
set(KESTRANO_WINEPATH)
foreach(folder IN LISTS KESTRANO_WINDOWS_DLL_DIRS)
    string(REPLACE "/" "\\" folder "Z:${folder}")
    list(APPEND KESTRANO_WINEPATH ${folder})
endforeach()
set(KESTRANO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

# The prefix is made by the build, as GoogleTest's discovery of the tests
# waits for a few seconds only. The server it starts is ended: it would keep
# the build's display, or none.
add_custom_command(OUTPUT ${KESTRANO_WINEPREFIX}/system.reg
                   COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit
                   COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${KESTRANO_WINEPREFIX} wineserver -k
                   DEPENDS ${CMAKE_BINARY_DIR}/wine-run.sh)
add_custom_target(wine_prefix ALL DEPENDS ${KESTRANO_WINEPREFIX}/system.reg)
