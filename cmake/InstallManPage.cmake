# Installs a man page made at build time; included by the install script (install(CODE)
# in packaging/CMakeLists.txt), so CMAKE_INSTALL_PREFIX is that of this install (the
# --prefix of "cmake --install", /usr for the .deb). The page names installed files as
# @KENDRAL_DATADIR@/... and @KENDRAL_DOCDIR@/...: they become this install's folders.
# The page is installed compressed as Debian wants it: gzip -9, no name or time stamp.
#   KENDRAL_MAN_PAGE   the page in the build folder
#   KENDRAL_MAN_STAGE  a folder of the build folder to write the installed form in
#   KENDRAL_GZIP       gzip
#   KENDRAL_MANDIR, KENDRAL_DATADIR, KENDRAL_DOCDIR  GNUInstallDirs' folders (relative to
#                      the prefix, or absolute)
foreach(_d MANDIR DATADIR DOCDIR)
  if(IS_ABSOLUTE "${KENDRAL_${_d}}")
    set(_full_${_d} "${KENDRAL_${_d}}")
  else()
    set(_full_${_d} "${CMAKE_INSTALL_PREFIX}/${KENDRAL_${_d}}")
  endif()
endforeach()

file(READ "${KENDRAL_MAN_PAGE}" _text)
# (The tokens put together: the install script runs without policies, where a quoted
# @NAME@ would itself be taken as a variable.)
set(_at "@")
string(REPLACE "${_at}KENDRAL_DATADIR${_at}" "${_full_DATADIR}" _text "${_text}")
string(REPLACE "${_at}KENDRAL_DOCDIR${_at}" "${_full_DOCDIR}" _text "${_text}")
get_filename_component(_name "${KENDRAL_MAN_PAGE}" NAME)
file(MAKE_DIRECTORY "${KENDRAL_MAN_STAGE}")
file(WRITE "${KENDRAL_MAN_STAGE}/${_name}" "${_text}")
execute_process(COMMAND "${KENDRAL_GZIP}" -9nf "${KENDRAL_MAN_STAGE}/${_name}"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${KENDRAL_MAN_STAGE}/${_name}")
endif()
file(INSTALL DESTINATION "${_full_MANDIR}/man1" TYPE FILE
     FILES "${KENDRAL_MAN_STAGE}/${_name}.gz")
