# What an installation holds besides the programs (manual pages, shell completions, desktop
# metadata, the Debian package's documents) and the Debian package itself (cpack -G DEB, made by
# scripts/package.sh). Included from the top-level CMakeLists.txt after the programs' targets.

set(VEILMARK_MAINTAINER "Veilmark developers <veilmark@veilmark.example>" CACHE STRING
    "The package's maintainer, \"Name <address>\"")
set(VEILMARK_HOMEPAGE "https://veilmark.example" CACHE STRING
    "Where the project lives; the AppStream screenshots are its docs/ folder")

# --- The installed window: stripped, then packed. ---------------------------------------------
# The page and banner ride after the end of the ELF file, where strip would cut them off; so the
# installed veilmark is packed from a stripped copy of the linked program instead, and is
# installed as a plain file that `cmake --install --strip` leaves alone.
set(INSTALLED_VEILMARK "${CMAKE_BINARY_DIR}/install/veilmark")
add_custom_command(
  OUTPUT "${INSTALLED_VEILMARK}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/install"
  COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment --remove-section=.note
          -o "${CMAKE_BINARY_DIR}/install/veilmark-bare" $<TARGET_FILE:veilmark-bare>
  COMMAND appendblocks "${CMAKE_BINARY_DIR}/install/veilmark-bare" "${INSTALLED_VEILMARK}"
          "INDEX.HTML=${PAGE_HTML}" "INDEX.GIF=${PAGE_BANNER}"
  DEPENDS veilmark-bare appendblocks locking_page "${PAGE_HTML}" "${PAGE_BANNER}"
  COMMENT "Packing the installed veilmark from a stripped copy"
  VERBATIM)
add_custom_target(veilmark_installed ALL DEPENDS "${INSTALLED_VEILMARK}")

# --- Manual pages, from scdoc sources in docs/man, gzipped as Debian installs them. -----------
find_program(SCDOC scdoc REQUIRED)  # scripts/deps.sh installs it (Debian package scdoc)
find_program(GZIP gzip REQUIRED)
set(MAN_PAGES)
foreach(page veilmark veilmark-cli veilmark-upload)
  set(source "${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page}.1.scd")
  set(man "${CMAKE_BINARY_DIR}/man/${page}.1")
  add_custom_command(
    OUTPUT "${man}" "${man}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\" && \"$3\" -9nc \"$2\" > \"$2.gz\"" ${SCDOC} ${source} ${man} ${GZIP}
    DEPENDS "${source}"
    COMMENT "Manual page ${page}(1)"
    VERBATIM)
  list(APPEND MAN_PAGES "${man}" "${man}.gz")
  install(FILES "${man}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${MAN_PAGES})

# --- Shell completions, where each shell looks for them. --------------------------------------
foreach(program veilmark-cli veilmark-upload)
  install(FILES data/completions/${program}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
  install(FILES data/completions/_${program} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES data/completions/${program}.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endforeach()

# --- Desktop metadata: the AppStream description, its release the project's version. --------
# The day this version was released: the AppStream release and the package's changelog say it,
# and a build on another day makes the same files. Set it with the version in project().
set(VEILMARK_RELEASE_DATE 2026-12-17)
set(METAINFO "${CMAKE_BINARY_DIR}/data/org.veilmark.Veilmark.metainfo.xml")
configure_file(data/org.veilmark.Veilmark.metainfo.xml.in "${METAINFO}" @ONLY)
install(FILES "${METAINFO}" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# --- The Debian package's own documents: copyright and changelog. -----------------------------
execute_process(COMMAND date -u -R -d "${VEILMARK_RELEASE_DATE} 12:00" OUTPUT_VARIABLE changelog_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CHANGELOG "${CMAKE_BINARY_DIR}/data/changelog")
file(CONFIGURE OUTPUT "${CHANGELOG}" CONTENT
     "veilmark (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n -- ${VEILMARK_MAINTAINER}  ${changelog_date}\n")
add_custom_command(
  OUTPUT "${CHANGELOG}.gz"
  COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$1.gz\"" ${GZIP} "${CHANGELOG}"
  DEPENDS "${CHANGELOG}"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS "${CHANGELOG}.gz")
install(FILES data/copyright "${CHANGELOG}.gz" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/veilmark)

# Everything installed that the build makes, for scripts/package.sh and the package's test.
add_custom_target(installed_files DEPENDS veilmark_installed veilmark-cli veilmark-upload man_pages debian_changelog)

# --- The Debian package. ---------------------------------------------------------------------
# The vendored lexbor's CMake file sets up CPack for itself in its own directory; including
# CPack here, last, writes the configuration (CPackConfig.cmake) with our values instead, and
# its install rules stay out because it is added EXCLUDE_FROM_ALL.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veilmark)
set(CPACK_PACKAGE_VENDOR "Veilmark")
set(CPACK_PACKAGE_CONTACT "${VEILMARK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lock HTML pages with a password")
# Lines of at most 72 characters, as Debian's tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Veilmark turns a local HTML page and a password into a self-contained\n"
    "locked page that asks its reader for the password in any web browser\n"
    "and shows the page again. The strong format seals the whole page with\n"
    "AES-256-GCM under a key derived with PBKDF2; the classic format only\n"
    "keeps casual readers out.\n"
    "\n"
    "The package holds the window (veilmark), a command-line companion for\n"
    "scripts and whole folders (veilmark-cli) and an uploader that puts\n"
    "locked pages only on a web host over SFTP, FTPS or FTP\n"
    "(veilmark-upload).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # veilmark-cli and veilmark-upload; veilmark is stripped before packing
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # veilmark_1.0.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEILMARK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VEILMARK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
include(CPack)
