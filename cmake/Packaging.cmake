# The Debian package, made by `cpack` in a build directory (scripts/package.sh does it all).
# Its library dependencies are computed from the installed binary by dpkg-shlibdeps (dpkg-dev),
# which CPack runs on every ELF file it finds with file(1).
set(PELMATIC_PACKAGE_MAINTAINER "The Pelmatic developers <maintainers@pelmatic.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME "pelmatic")
set(CPACK_PACKAGE_VENDOR "The Pelmatic developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for a contact data verification service")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Pelmatic checks postal addresses, phone numbers and personal names against\n"
    "a remote verification service. The user types a customer ID and one contact\n"
    "record, presses Execute, and the program posts one XML request to the service\n"
    "and shows the XML answer as a tree.")

# Values reach CPackConfig.cmake as written here, with no second round of escaping.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# Directories in the package are 0755 whatever the umask of the machine that builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELMATIC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl verifies https endpoints against the system's certificate store, which nothing in
# the linked libraries pulls in: without it every https request fails. The libraries themselves
# (libcurl among them, with its version) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The window asks for metric-compatible families so its fixed layout keeps its text inside
# the boxes; other fonts work, a little less well.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/\\.cache/")

include(CPack)
