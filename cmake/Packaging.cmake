# Installation of the documents and the Debian packages (CPack, DEB generator).
#
# Two install components, one package each:
#   console  mirx-isp      Mirx_ISP_Console, its man page, its bash completion, docs/*.md
#   sim      mirx-isp-sim  mirx-sim, its man page, docs/virtual-chip.md and the modem-line
#                          preload libmirx_modemlines.so (lib/mirx-isp-sim/)
# The programs and man pages are installed by src/console and sim, the completion by
# completion/, the preload by tests/modemlines (built with the tests: a build with
# MIRX_BUILD_TESTS off has none); this file adds the documents and describes the packages, and
# cmake/debian/ gives each package its copyright file and Debian changelog.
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

# The Maintainer field of both packages and the signature of their Debian changelog: a name and a
# mail address, which whoever builds packages for others sets to their own
# (-DMIRX_MAINTAINER="Name <address>").
set(MIRX_MAINTAINER "Mirx ISP Console authors <mirx-isp@example.org>" CACHE STRING
    "Maintainer of the Debian packages: Name <address>")
if(NOT MIRX_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
    message(FATAL_ERROR "MIRX_MAINTAINER is not \"Name <address>\": ${MIRX_MAINTAINER}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirx-isp)
# No Debian revision: the packages are native, made from this tree by its own build.
set(CPACK_PACKAGE_VERSION ${MIRX_VERSION})
set(CPACK_PACKAGE_VENDOR "Mirx ISP project")
set(CPACK_PACKAGE_CONTACT "${MIRX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIRX_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
# What every Debian package carries besides the installed files (the copyright file and the
# changelog, generated from the templates in cmake/debian/ with the maintainer and version above),
# the man pages compressed and the binaries stripped of their comment sections: cmake/debian/
# stage.cmake, run by cpack on its staging tree (CMake 3.19 or later).
if(CMAKE_VERSION VERSION_LESS 3.19)
    message(WARNING "CMake ${CMAKE_VERSION} cannot run cmake/debian/stage.cmake: the Debian "
        "packages of this build lack their copyright file and changelog")
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/stage.cmake)
set(CPACK_MIRX_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_MIRX_STRIP ${CMAKE_STRIP})

set(CPACK_COMPONENTS_ALL console sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # <name>_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries (Qt 5 Core, libelf for the programmer's ELF input, Unicorn for the
# virtual chip's core, the C and C++ libraries) are declared as dependencies, found by
# dpkg-shlibdeps in the programs themselves, never copied into the packages. No other dependency
# is declared (mirx-isp recommends bash-completion, below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Each package's description: its summary line, then the long text. (No package-wide summary:
# CPack would put it in front of both.)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME mirx-isp)
# The completion the package installs is loaded by bash-completion: apt installs a recommended
# package by default, so completion works straight after `apt install`.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS mirx-isp-sim)
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "Flash programmer for Mirx microcontrollers
Mirx_ISP_Console programs the Mirx family of 32-bit microcontrollers through
the serial bootloader built into every chip, over a UART or a USB serial
adapter: erase, download a binary, Intel HEX, S-record or ELF file and
verify it, upload the flash, start the code, change read and write
protection, save and restore the option bytes, and record every run for
production lines. Includes its manual page, bash completion and the device
catalogue.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME mirx-isp-sim)
# Built from the same source as mirx-isp: one changelog for both.
set(CPACK_DEBIAN_SIM_PACKAGE_SOURCE mirx-isp)
set(CPACK_DEBIAN_SIM_PACKAGE_SUGGESTS mirx-isp)
# mirx-sim runs the code GO starts on Unicorn's Cortex-M0: dpkg-shlibdeps finds libunicorn2 (with
# its version) in mirx-sim itself, so it is not declared here a second time.
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "Virtual Mirx microcontroller for the Mirx ISP programmer
mirx-sim plays a Mirx chip in its serial bootloader on a pseudo-terminal,
for trying Mirx_ISP_Console without hardware, testing, and rehearsing
production scripts with injected faults. Includes a preload library that
gives the pseudo-terminal DTR and RTS lines, so that the programmer's
hands-free reset and BOOT0 cycle (-c --lines) can be rehearsed too.")

include(CPack)
