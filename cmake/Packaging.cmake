# cpack -G DEB (from a release build folder) packs what `cmake --install` puts in place.
set(CPACK_PACKAGE_NAME "velmorlauncher")
set(CPACK_PACKAGE_VENDOR "Velmor")
set(CPACK_PACKAGE_CONTACT "Velmor <destek@velmor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Minecraft launcher of the Velmor community")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
# The shared libraries the program links are looked up by dpkg-shlibdeps; xdg-open (links
# and folders) is run, not linked, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
