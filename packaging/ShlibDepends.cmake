# Run by CPack before it packs (CPACK_PROJECT_CONFIG_FILE): the package depends on the
# libraries of the launcher, of its web view's module, of the window's module that the
# launcher carries inside its executable and of the cryptographic module that the
# window's module carries, where CPack's own dpkg-shlibdeps run would not look. One
# run over all of them gives one merged list.
foreach(file IN LISTS CPACK_VQ_SHLIBDEPS_FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "a packaged binary is missing: ${file}")
  endif()
endforeach()
find_program(VQ_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
# dpkg-shlibdeps reads a source package's control file from the folder it runs in.
set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND ${VQ_DPKG_SHLIBDEPS} -O ${CPACK_VQ_SHLIBDEPS_FILES}
  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${rc}): ${err}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
