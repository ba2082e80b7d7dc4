# The Debian package of the desktop program (tools/package.sh): what `cmake --install` puts in place
# (the program, its .desktop entry with the Chinese name, the icons), under /usr, with the runtime
# dependencies dpkg-shlibdeps finds in the libraries it links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarsel-kline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarsel <support@tarsel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TARSEL_PRODUCT_NAME}: candlestick pattern workbench for daily stock bars")
set(CPACK_PACKAGE_DESCRIPTION "Searches daily bars for classic candlestick patterns, draws them with volume and
moving averages, lists every hit with its trend context and the statistics of the bars after it.
It searches and presents only; it gives no advice.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Links open in the desktop's browser through GIO or xdg-open; the sign-in is kept in the desktop
# keyring when a session offers one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tarsel-service")
include(CPack)
