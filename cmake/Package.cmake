# The Debian package, made by CPack from the install rules (scripts/package.sh):
#   cpack --config build/CPackConfig.cmake -G DEB
# gives morvik-hdr_<version>-1_<architecture>.deb. Its dependencies are found by dpkg-shlibdeps
# from the libraries the programs link, plus Qt's platform plugins, which the window loads at run
# time and which no linked library names.
set(MORVIK_PACKAGE_MAINTAINER "Morvik HDR developers <hdr@morvik.org>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvik-hdr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Morvik HDR authors")
set(CPACK_PACKAGE_CONTACT "${MORVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge bracketed JPEG exposures into HDR and tone-map them")
set(CPACK_PACKAGE_DESCRIPTION
    "Morvik HDR merges a bracketed series of JPEG exposures of one scene into a floating-point\n"
    "high-dynamic-range image, smooths its log luminance with a bilateral grid and tone-maps it\n"
    "into an ordinary 24-bit picture, shown in a window and saved as JPEG or BMP. The command\n"
    "line program morvik-hdr-cli runs the same steps for batch work.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MORVIK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(MORVIK_BUILD_APP)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# CPack installs from the build folder as it stands: its install step must not build the programs
# again, which would relink them under the tests that run beside the package test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)
