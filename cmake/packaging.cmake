# Install layout and the Debian package.
include(GNUInstallDirs)

install(TARGETS ventaro ventaro-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/ventaro.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/ventaro.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The system service (installed disabled) and a desktop autostart entry users copy to
# ~/.config/autostart/ themselves; neither starts anything until someone enables it.
install(FILES ${PROJECT_SOURCE_DIR}/resources/ventaro.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/resources/ventaro-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ventaro)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VENTARO_DOCDIR})
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/ventaro-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ventaro.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ventaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ventaro-Team <team@ventaro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Switches relays so that loads run on surplus solar power")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads the household's grid power from the powerfox cloud or a Tasmota smart-meter reader over MQTT and switches up to three relays on the RTS, DTR and TxD lines of a serial port.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Library dependencies are read off the binary by dpkg-shlibdeps; the rest is named here:
# libcurl (loaded at the first powerfox request), the Tahoma-compatible font the window is
# laid out for, the trust store for HTTPS, and the chart library the web page serves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), fonts-wine, ca-certificates, tzdata, libjs-chart.js")
set(CPACK_STRIP_FILES ON)
include(CPack)
