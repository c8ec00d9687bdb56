# The Debian package (cpack -G DEB, run by scripts/package). Its dependencies
# are worked out by dpkg-shlibdeps from the libraries the programs link (and
# Qt's translations, named below); the
# version is the project's. The programs look for the installed region
# catalogue under CMAKE_INSTALL_PREFIX, so the package installs there too.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nalvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Nalvex")
set(CPACK_PACKAGE_CONTACT "Nalvex developers <nalvex@nalvex.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "company contact harvester for a business directory (window and command line)")
set(CPACK_PACKAGE_DESCRIPTION
  "Nalvex searches a business directory by keyword, province and city,
collects the contact of every company it finds into an SQLite store (or a
team's PostgreSQL database) and exports them as CSV, text, Excel workbooks
(.xlsx) or contact cards for phones (vCard .vcf), with the telephone,
standard +86 numbers, only what is new since the last export, and files
split for upload limits. The package holds the desktop window (nalvex),
the command-line harvester (nalvex-cli) and a local sample directory
(nalvex-sample-directory) for trying both out without the internet.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own Chinese texts (message box buttons, file dialogs), which the
# window loads at start; no library links them, so they are named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
