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

# The command-line verifier and its manual page (made with help2man at build time).
if(TARGET pelmatic-verify)
  install(TARGETS pelmatic-verify RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  if(TARGET pelmatic_verify_man)
    install(FILES "${PROJECT_BINARY_DIR}/src/cli/pelmatic-verify.1"
            DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endif()
endif()

# The local sandbox service, with its manual page where one was made.
if(TARGET pelmatic-sandbox)
  install(TARGETS pelmatic-sandbox RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  if(PELMATIC_SANDBOX_MANUAL)
    install(FILES "${PELMATIC_SANDBOX_MANUAL}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endif()
endif()
