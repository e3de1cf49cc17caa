# What the Debian package installs, and the package itself (./setup.sh package, through CPack).
include(GNUInstallDirs)

# The icons and the compressed man page, made in the build tree.
set(GUARDAVOZ_ICONS ${CMAKE_BINARY_DIR}/icons)
set(GUARDAVOZ_MAN ${CMAKE_BINARY_DIR}/man/guardavoz.1.gz)
add_custom_command(
    OUTPUT ${GUARDAVOZ_ICONS}/256x256/apps/guardavoz.png
    COMMAND make_icons ${GUARDAVOZ_ICONS}
    DEPENDS make_icons
    COMMENT "Dibujando los iconos del programa")
add_custom_command(
    OUTPUT ${GUARDAVOZ_MAN}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/dist/guardavoz.1 > ${GUARDAVOZ_MAN}
    DEPENDS ${PROJECT_SOURCE_DIR}/dist/guardavoz.1)
# Who answers for the package: a station's packager sets its own (-DGUARDAVOZ_MAINTAINER=…).
set(GUARDAVOZ_MAINTAINER "Guardavoz <guardavoz@example.org>" CACHE STRING
    "The Debian package's maintainer, as \"Name <address>\"")
# The package's changelog, compressed without a time stamp so that builds are repeatable.
set(GUARDAVOZ_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)
configure_file(dist/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
    OUTPUT ${GUARDAVOZ_CHANGELOG}
    COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/doc/changelog > ${GUARDAVOZ_CHANGELOG}
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog)
add_custom_target(guardavoz_data ALL
    DEPENDS ${GUARDAVOZ_ICONS}/256x256/apps/guardavoz.png ${GUARDAVOZ_MAN}
            ${GUARDAVOZ_CHANGELOG})

install(TARGETS guardavoz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES dist/guardavoz.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${GUARDAVOZ_ICONS}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
# A user unit: each station's user runs its own logger with its own settings and sound server.
install(FILES dist/guardavoz.service DESTINATION lib/systemd/user)
install(FILES ${GUARDAVOZ_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES dist/copyright ${GUARDAVOZ_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/guardavoz)
# Offered, not enabled: a desktop login starts the windowed program once this is copied to
# ~/.config/autostart/.
install(FILES dist/guardavoz-autostart.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/guardavoz)

# cpack packs what "setup.sh package" built, without building the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME guardavoz)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Guardavoz")
set(CPACK_PACKAGE_CONTACT "${GUARDAVOZ_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Grabación continua de estaciones de radio (testigo de aire)")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Graba sin pausa el aire de cada estación en archivos WMA, MP3, Opus o FLAC\n"
    "de duración fija, cambiados en las marcas del reloj, por estación y por mes;\n"
    "sella cada archivo, reproduce y exporta lo grabado, avisa por correo y webhook\n"
    "del silencio al aire o la falta de disco, sirve una página HTTPS para escuchar\n"
    "desde un navegador y corre como servicio del usuario.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs and buttons in Spanish; the libraries' packages are added to it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
include(CPack)
