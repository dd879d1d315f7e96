# The Debian package: `cpack -G DEB` in a build directory packs what
# `cmake --install` puts in place (the two programs side by side, the desktop
# entry and the icons, whose rules live with the window shell) together with
# the package's own documents made here.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME "${KV_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The summary is the synopsis; Debian wants a longer text after it.
set(CPACK_PACKAGE_DESCRIPTION "The kavelstrom client for Linux desktops: one small window and a tray icon
to sign in, buy data and connect this computer through a WireGuard tunnel
that carries all of its traffic and its DNS. The privileged helper
kavelstrom-tunnel brings the tunnel up and down through pkexec.")
set(CPACK_PACKAGE_VENDOR "kavelstrom")
set(CPACK_PACKAGE_CONTACT "kavelstrom developers <packages@kavelstrom.net>"
  CACHE STRING "Maintainer field of the Debian package")
if(KV_SERVICE_ORIGIN)
  set(CPACK_PACKAGE_HOMEPAGE_URL "${KV_SERVICE_ORIGIN}")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The package is built from whichever tree is at hand; stripping keeps a
# debug build's package the size of a release one.
set(CPACK_STRIP_FILES ON)
# The helper is installed as a plain program file, which the strip of the
# installed targets passes over.
install(CODE "
  set(helper \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kavelstrom-tunnel\")
  if(CMAKE_INSTALL_DO_STRIP AND EXISTS \"\${helper}\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${helper}\")
  endif()")

# pkexec runs a program under the action whose exec.path annotation is the
# exact path it was given, and the core gives it the helper beside the
# running program: /usr/bin/kavelstrom-tunnel once packaged. Under our own
# action an active session authorises once and keeps it for a while, so a
# connect and the disconnect after it ask once, and the dialog names the
# tunnel instead of a bare path. polkit reads actions only under /usr/share,
# so the packaged path is the one that matters.
set(kv_helper_installed "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kavelstrom-tunnel")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tunnel.policy.in
  ${CMAKE_BINARY_DIR}/packaging/${KV_IDENTIFIER}.tunnel.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${KV_IDENTIFIER}.tunnel.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The libraries (WebKitGTK 4.1, GTK 3, libsodium, libbrotli and the C and
# C++ run times) come from the programs' own links, with the versions they
# were built against; what the programs start is named here, and so is
# libcurl, which kavelstrom loads at its first request.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iproute2, wireguard-tools, pkexec, libcurl4")
# The tray icon's library is loaded at run time; without it there is no tray.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Every Debian package carries its copyright and, as a native package, its
# change log under /usr/share/doc/<package>. The log's date is fixed so that
# the package is the same whenever it is built.
set(kv_pkg_doc ${CMAKE_BINARY_DIR}/packaging/doc)
file(MAKE_DIRECTORY ${kv_pkg_doc})
file(WRITE ${kv_pkg_doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kavelstrom
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: kavelstrom developers
License: all-rights-reserved
 The kavelstrom desktop programs. All rights reserved.

Files: ui/fonts/*
Copyright: 2022 The Noto Project Authors; 2017 IBM Corp.
License: OFL-1.1
 Embedded in the program: the fonts \"KV Sans\" and \"KV Mono\", under the
 SIL Open Font License, version 1.1, whose full text is in the program's
 page files (fonts/OFL-Noto.txt, fonts/OFL-IBMPlexMono.txt).

Files: ui/vendor/*
Copyright: the authors of qrcode 1.5.4 and the packages it bundles
License: Expat
 Embedded in the program: the QR code package, under the MIT (Expat)
 licence, whose full text is in the program's page files (vendor/LICENSE).
")
file(WRITE ${kv_pkg_doc}/changelog
"${CPACK_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  Wed, 16 Dec 2026 00:00:00 +0000
")
find_program(KV_GZIP gzip)
if(KV_GZIP)
  execute_process(COMMAND ${KV_GZIP} -9nc ${kv_pkg_doc}/changelog
    OUTPUT_FILE ${kv_pkg_doc}/changelog.gz)
  install(FILES ${kv_pkg_doc}/copyright ${kv_pkg_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
endif()

include(CPack)
