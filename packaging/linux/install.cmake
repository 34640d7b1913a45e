# Install layout under the prefix (cmake --install; the Debian package is
# built from it): the executable in a folder of its own, lib/velorin-desktop/,
# where the sync agent belongs beside it, with a link in bin/; the launcher
# entry, the AppStream metadata, the icon in the hicolor theme and the manual
# page under share/.

set(VELORIN_APP_ID app.velorin.desktop)  # the application identifier of context/
# The window's class: the program sets its name and class to the
# application identifier, so WM_CLASS, the Wayland app_id and the launcher
# entry's name agree; the entry says so for docks that group windows by it.
set(VELORIN_WM_CLASS ${VELORIN_APP_ID})
# The release date of the metadata: SOURCE_DATE_EPOCH when set (the package
# build takes it from its changelog), else today.
string(TIMESTAMP VELORIN_RELEASE_DATE "%Y-%m-%d" UTC)

set(VELORIN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(VELORIN_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

configure_file(${VELORIN_PACKAGING_DIR}/${VELORIN_APP_ID}.desktop.in
               ${VELORIN_PACKAGING_OUT}/${VELORIN_APP_ID}.desktop @ONLY)
configure_file(${VELORIN_PACKAGING_DIR}/${VELORIN_APP_ID}.metainfo.xml.in
               ${VELORIN_PACKAGING_OUT}/${VELORIN_APP_ID}.metainfo.xml @ONLY)

# The theme's sizes below 512 are scaled from icons/icon.png when building.
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(velorin_scale_icon ${VELORIN_PACKAGING_DIR}/scale_icon.c)
target_link_libraries(velorin_scale_icon PRIVATE PkgConfig::PIXBUF)
set(VELORIN_ICON_FILES)
foreach(size 48 128 256)
  set(icon ${VELORIN_PACKAGING_OUT}/icons/${size}/${VELORIN_APP_ID}.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELORIN_PACKAGING_OUT}/icons/${size}
    COMMAND velorin_scale_icon ${PROJECT_SOURCE_DIR}/icons/icon.png ${size} ${icon}
    DEPENDS velorin_scale_icon ${PROJECT_SOURCE_DIR}/icons/icon.png
    VERBATIM)
  list(APPEND VELORIN_ICON_FILES ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(velorin_theme_icons ALL DEPENDS ${VELORIN_ICON_FILES})

install(TARGETS velorin-desktop RUNTIME DESTINATION lib/velorin-desktop)
# The page's web process loads this module from the folder beside the
# executable, the only file there (host/web_process/answer_channel.h).
install(TARGETS velorin_web_process LIBRARY DESTINATION lib/velorin-desktop/web-process)
# Relative, so the link holds under any prefix and staging folder.
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../lib/velorin-desktop/velorin-desktop \"\${bin}/velorin-desktop\" SYMBOLIC)
")
install(FILES ${VELORIN_PACKAGING_OUT}/${VELORIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELORIN_PACKAGING_OUT}/${VELORIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME ${VELORIN_APP_ID}.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VELORIN_APP_ID}.svg)
install(FILES ${VELORIN_PACKAGING_DIR}/velorin-desktop.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
