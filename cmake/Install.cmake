# Install layout. The executable and its desktop integration (entry, icon, AppStream metainfo)
# share one application id: desktop shells match a running window to its entry by it, and
# software centres find the metainfo, the entry and the icon by it. The program hands the same
# id to QGuiApplication::setDesktopFileName().
include(GNUInstallDirs)

set(pelmaticPackagingDir "${PROJECT_SOURCE_DIR}/packaging")

# Manual pages and the changelog are installed compressed, as Debian's policy has them:
# gzip -9n, with neither the file's name nor its time inside, so that the package is the same
# from build to build. pelmatic_install_compressed(<file> <destination> <name> [<target>])
# compresses <file> at build time (after <target>, which makes it) and installs it as <name>.
find_program(PELMATIC_GZIP gzip REQUIRED)
function(pelmatic_install_compressed file destination name)
  set(compressed "${PROJECT_BINARY_DIR}/compressed/${name}")
  add_custom_command(OUTPUT "${compressed}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/compressed"
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh "${PELMATIC_GZIP}" "${file}" "${compressed}"
    DEPENDS "${file}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "pelmatic_compress_${name}" target)
  add_custom_target(${target} ALL DEPENDS "${compressed}")
  if(ARGC GREATER 3)
    add_dependencies(${target} ${ARGV3})
  endif()
  install(FILES "${compressed}" DESTINATION "${destination}")
endfunction()

# The package's copyright (DEP-5) and changelog, where Debian looks for them.
set(pelmaticDocDir "${CMAKE_INSTALL_DATADIR}/doc/pelmatic")
install(FILES "${pelmaticPackagingDir}/copyright" DESTINATION "${pelmaticDocDir}")
pelmatic_install_compressed("${pelmaticPackagingDir}/changelog" "${pelmaticDocDir}"
                            changelog.Debian.gz)
install(FILES "${pelmaticPackagingDir}/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME pelmatic)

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
  pelmatic_install_compressed("${pelmaticPackagingDir}/pelmatic.1" "${CMAKE_INSTALL_MANDIR}/man1"
                              pelmatic.1.gz)
endif()

# The command-line verifier and its manual page (made with help2man at build time).
if(TARGET pelmatic-verify)
  install(TARGETS pelmatic-verify RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  if(TARGET pelmatic_verify_man)
    pelmatic_install_compressed("${PROJECT_BINARY_DIR}/src/cli/pelmatic-verify.1"
                                "${CMAKE_INSTALL_MANDIR}/man1" pelmatic-verify.1.gz
                                pelmatic_verify_man)
  endif()
endif()

# The local sandbox service, with its manual page where one was made.
if(TARGET pelmatic-sandbox)
  install(TARGETS pelmatic-sandbox RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  if(PELMATIC_SANDBOX_MANUAL)
    pelmatic_install_compressed("${PELMATIC_SANDBOX_MANUAL}" "${CMAKE_INSTALL_MANDIR}/man1"
                                pelmatic-sandbox.1.gz pelmatic_sandbox_manual)
  endif()
endif()
