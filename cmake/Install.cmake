# Install layout. The executable and its desktop integration (entry, icon, AppStream metainfo)
# share one application id: desktop shells match a running window to its entry by it, and
# software centres find the metainfo, the entry and the icon by it. The program hands the same
# id to QGuiApplication::setDesktopFileName().
include(GNUInstallDirs)

set(pelmaticPackagingDir "${PROJECT_SOURCE_DIR}/packaging")

# The desktop files describe the executable, so they are installed only with it: a core-only
# build installs nothing.
if(TARGET pelmatic)
  install(TARGETS pelmatic RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${pelmaticPackagingDir}/${PELMATIC_APP_ID}.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${pelmaticPackagingDir}/${PELMATIC_APP_ID}.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  install(FILES "${pelmaticPackagingDir}/${PELMATIC_APP_ID}.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
endif()
