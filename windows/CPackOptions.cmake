# What differs between CPack's generators: the installer's name says it is one.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "kestrano-${CPACK_PACKAGE_VERSION}-setup")
endif()
