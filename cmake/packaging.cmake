# What `cmake --install` puts where, and the packages CPack makes of it:
#   cpack -G DEB  (in the release build) basvet_VERSION_ARCH.deb for Debian
#                 and Ubuntu: /usr/bin/basvet, the man page, and in
#                 /usr/share/doc/basvet the README, the sample base, the
#                 copyright file and the changelog, compressed as Debian
#                 policy wants them;
#   cpack -G ZIP  (in the mingw64 build) basvet-VERSION-win64.zip: basvet.exe,
#                 README.txt and the man page as text (basvet.txt), with CR LF
#                 line ends.
# The version is BASVET_VERSION, the one --version shows.
set(BASVET_MAINTAINER "basvet maintainers <basvet-maintainers@example.org>")
set(BASVET_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${BASVET_PACKAGE_FILES})

if(WIN32)
  find_program(GROFF groff)
  set(windows_texts ${BASVET_PACKAGE_FILES}/README.txt)
  add_custom_command(OUTPUT ${BASVET_PACKAGE_FILES}/README.txt
                     COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md
                             -DOUT=${BASVET_PACKAGE_FILES}/README.txt -P ${PROJECT_SOURCE_DIR}/cmake/text-for-windows.cmake
                     DEPENDS README.md cmake/text-for-windows.cmake)
  if(GROFF)
    list(APPEND windows_texts ${BASVET_PACKAGE_FILES}/basvet.txt)
    add_custom_command(OUTPUT ${BASVET_PACKAGE_FILES}/basvet.txt
                       COMMAND ${CMAKE_COMMAND} -DMAN=ON -DGROFF=${GROFF} -DIN=${PROJECT_SOURCE_DIR}/doc/basvet.1
                               -DOUT=${BASVET_PACKAGE_FILES}/basvet.txt -P ${PROJECT_SOURCE_DIR}/cmake/text-for-windows.cmake
                       DEPENDS doc/basvet.1 cmake/text-for-windows.cmake)
  else()
    message(STATUS "groff not found: the zip gets no man page as text (apt-get install groff-base)")
  endif()
  add_custom_target(package_texts ALL DEPENDS ${windows_texts})
  install(TARGETS basvet RUNTIME DESTINATION .)
  install(FILES ${windows_texts} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Compressed as dh_compress compresses them: gzip -9n, no name or time
  # stored, so that the same sources give the same package.
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/basvet)
  set(gzipped)
  configure_file(packaging/debian/changelog.in ${BASVET_PACKAGE_FILES}/changelog @ONLY)
  foreach(pair "doc/basvet.1|basvet.1.gz" "README.md|README.md.gz" "${BASVET_PACKAGE_FILES}/changelog|changelog.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(NOT IS_ABSOLUTE ${from})
      set(from ${PROJECT_SOURCE_DIR}/${from})
    endif()
    add_custom_command(OUTPUT ${BASVET_PACKAGE_FILES}/${to} COMMAND sh -c "gzip -9nc '${from}' >'${to}'"
                       WORKING_DIRECTORY ${BASVET_PACKAGE_FILES} DEPENDS ${from})
    list(APPEND gzipped ${BASVET_PACKAGE_FILES}/${to})
  endforeach()
  add_custom_target(package_docs ALL DEPENDS ${gzipped})
  install(TARGETS basvet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${BASVET_PACKAGE_FILES}/basvet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${BASVET_PACKAGE_FILES}/README.md.gz ${BASVET_PACKAGE_FILES}/changelog.gz packaging/debian/copyright
          DESTINATION ${docdir})
  install(FILES examples/sample.jhr examples/sample.jdx examples/sample.jdt examples/sample.recipe
          DESTINATION ${docdir}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C++ runtime is linked in (see the executable's link options), so
  # what the executable needs is the C library: dpkg-shlibdeps reads it off
  # the executable, with the lowest version that has every symbol it uses.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description, after the summary line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "basvet checks a Fidonet message base in the JAM format (the .jhr headers,
the .jdx index and the .jdt texts), reports every fault it finds and, with
/F, repairs the headers and the index in place, keeping backups of both.
The texts are never written. --preen mends unattended only what is safe
without a human (the receiver CRCs tossers get wrong, and the like), for
a nightly run from cron.")
endif()

set(CPACK_PACKAGE_NAME basvet)
set(CPACK_PACKAGE_VERSION ${BASVET_VERSION})
set(CPACK_PACKAGE_CONTACT ${BASVET_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check and repair JAM message bases")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
include(CPack)
