# `make package`: a Debian package of what `cmake --install` puts in place,
# under /usr, that `apt install ./video-converter_<version>_<arch>.deb`
# completes with everything the program runs.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "video-converter")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Video Converter developers")
set(CPACK_PACKAGE_CONTACT "Video Converter maintainers <maintainers@users.noreply.c-seed-622d5613.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert videos into files that video editors open natively")
set(CPACK_PACKAGE_DESCRIPTION
    "Video Converter is a desktop program that turns any video, a local file or a
web address downloaded with yt-dlp, into DNxHR video with 16-bit PCM audio in
a QuickTime .mov file, which video editors open natively. The work is done by
ffmpeg and yt-dlp.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package is this project's packaging of its own release, revision 1:
# such a package's changelog is changelog.Debian.gz (data/changelog.Debian).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The libraries the program links (Qt 6, the C++ runtime) come from
# dpkg-shlibdeps; the programs it runs as child processes are named here:
# ffmpeg brings ffprobe too. Qt's SVG plugin draws the window's icon; it is
# loaded at run time, so dpkg-shlibdeps cannot see it. Debian 12 ships it in
# libqt6svg6; from Qt 6.7.2-5 on (Debian 13) it is qt6-svg-plugins of its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, yt-dlp, qt6-svg-plugins | libqt6svg6 (<< 6.7.2-5~)")
# What a desktop session wants beside: Qt's Wayland platform (without it the
# program runs through XWayland on a Wayland desktop), the platform theme
# that opens the desktop's own file choosers through the XDG desktop portal,
# and Node.js, which a current yt-dlp needs as its JavaScript runtime for
# YouTube (the program tells yt-dlp to use it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, qt6-xdgdesktopportal-platformtheme, nodejs")

include(CPack)
