# The Debian package (scripts/package.sh, or `cpack` in a build folder): what the install rules
# put under /usr, with the dependencies dpkg-shlibdeps finds in the binaries, plus what the
# program runs or loads by name, which no binary links: FFmpeg, the GStreamer parts that play
# recordings in the pages, and the TLS module of the caption model's download.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "The Vornel developers <dev@vornel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder for product demos")
set(CPACK_PACKAGE_DESCRIPTION "\
Records a display, a window or a dragged-out area with the system sound, a
microphone, a camera bubble and drawings on the screen. Its library adds zooms
and captions to a recording and exports it as MP4, WebM or GIF. The interface
is in Chinese.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vornel.app)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, glib-networking")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-droid-fallback")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Folders as Debian has them, whatever the umask of the one who packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
