# cpack -G DEB (from a release build folder) packs what `cmake --install` puts in place.
set(CPACK_PACKAGE_NAME "velmorlauncher")
set(CPACK_PACKAGE_VENDOR "Velmor")
set(CPACK_PACKAGE_CONTACT "Velmor <destek@velmor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Minecraft launcher of the Velmor community")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop launcher of the Velmor Minecraft server: sign in with the community
account, read the news and the player counts, and press play.

It brings its own Java runtime, installs and verifies Minecraft with the Fabric
mod loader, keeps the server's required mods in sync, applies the player's own
mods and settings, and explains a crash of the game in plain words. The texts
of its window are Turkish.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packaging has its own revision beside the program's version; its changes are
# recorded in packaging/linux/changelog.Debian.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMOR_WebSiteBaseUrl}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared libraries the program links are looked up by dpkg-shlibdeps; xdg-open (links
# and folders) is run, not linked, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
