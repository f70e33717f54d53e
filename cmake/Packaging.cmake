# Installation of the documents and the Debian packages (CPack, DEB generator).
#
# Two install components, one package each:
#   console  mirx-isp      Mirx_ISP_Console, its man page, its bash completion, docs/*.md
#   sim      mirx-isp-sim  mirx-sim, its man page, docs/virtual-chip.md and the modem-line
#                          preload libmirx_modemlines.so (lib/mirx-isp-sim/)
# The programs and man pages are installed by src/console and sim, the completion by
# completion/, the preload by tests/modemlines (built with the tests: a build with
# MIRX_BUILD_TESTS off has none); this file adds the documents and describes the packages.
# Included once every install() rule exists, at the end of the top-level CMakeLists.txt.
#
#   cmake --install <build-dir> [--prefix DIR]     everything, under CMAKE_INSTALL_PREFIX
#   cd <build-dir> && cpack -G DEB                  the two .deb files (make deb)

# The version the console's banner prints.
set(MIRX_VERSION 1.0.0)

# Documents of the programmer, in the documentation directory of its package.
set(MIRX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/mirx-isp)
install(FILES ${CMAKE_SOURCE_DIR}/docs/devices.md ${CMAKE_SOURCE_DIR}/docs/virtual-chip.md
    DESTINATION ${MIRX_DOC_DIR}
    COMPONENT console)
# The virtual chip's description in its own package too (mirx-sim --help names it there), so that
# mirx-isp-sim installed alone is documented.
install(FILES ${CMAKE_SOURCE_DIR}/docs/virtual-chip.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mirx-isp-sim
    COMPONENT sim)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirx-isp)
set(CPACK_PACKAGE_VERSION ${MIRX_VERSION})
set(CPACK_PACKAGE_VENDOR "Mirx ISP project")
set(CPACK_PACKAGE_CONTACT "Mirx ISP developers")
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL console sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # <name>_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries (Qt 5 Core, the C++ library) are declared as dependencies, found by
# dpkg-shlibdeps in the programs themselves, never copied into the packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Each package's description: its summary line, then the long text. (No package-wide summary:
# CPack would put it in front of both.)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME mirx-isp)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS mirx-isp-sim)
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "Flash programmer for Mirx microcontrollers
Mirx_ISP_Console programs the Mirx family of 32-bit microcontrollers through
the serial bootloader built into every chip, over a UART or a USB serial
adapter: erase, download a binary or Intel HEX file and verify it, upload
the flash, start the code, change read and write protection, save and
restore the option bytes. Includes its manual page, bash completion and the
device catalogue.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME mirx-isp-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SUGGESTS mirx-isp)
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "Virtual Mirx microcontroller for the Mirx ISP programmer
mirx-sim plays a Mirx chip in its serial bootloader on a pseudo-terminal,
for trying Mirx_ISP_Console without hardware, testing, and rehearsing
production scripts with injected faults. Includes a preload library that
gives the pseudo-terminal DTR and RTS lines, so that the programmer's
hands-free reset and BOOT0 cycle (-c --lines) can be rehearsed too.")

include(CPack)
