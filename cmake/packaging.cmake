# The Debian package: vidmill_<version>_amd64.deb, its dependencies read from what vidmill links.
set(VIDMILL_MAINTAINER "vidmill developers <vidmill@example.org>"
    CACHE STRING "the package's Maintainer field: the name and mail address of whoever builds it")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vidmill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a media file into a Windows Media (ASF) file")
# The extended description, wrapped as Debian wants it (lines of at most 80 characters); CPack puts
# the summary above it.
set(CPACK_PACKAGE_DESCRIPTION "vidmill converts one media file (AVI, MP4, MKV, MOV and whatever else FFmpeg
reads) into an ASF file with WMV 8 video and WMA 2 audio, showing its progress
on one console line. The video is encoded on every core the process may use.")
set(CPACK_PACKAGE_CONTACT "${VIDMILL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
