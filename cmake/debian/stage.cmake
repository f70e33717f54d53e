# The Debian shape of the packages, run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/Packaging.cmake)
# on its staging tree once the install components are in it and before the .deb files are made.
# A plain `cmake --install` never runs it. For each package:
#
#   usr/share/doc/<package>/copyright      machine-readable (DEP-5): copyright.in, with the
#                                          copyright line and the licence text of LICENSE
#   usr/share/doc/<package>/changelog.gz   the Debian changelog: changelog.in, gzip -9n. The
#                                          version has no Debian revision, so the packages are
#                                          native and Debian names their changelog changelog.gz
#   usr/share/lintian/overrides/<package>  <package>.lintian-overrides, when there is one
#   usr/share/man/man*/*                   compressed (gzip -9n)
#   the ELF files                          without the .comment and .note sections (the
#                                          compiler's version strings), as dh_strip leaves them
#
# The maintainer, the version and the package names come from CPackConfig.cmake; the date of the
# changelog entry is the time of packaging, or SOURCE_DATE_EPOCH when it is set.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(templates ${CMAKE_CURRENT_LIST_DIR})

# Files and the directories made here are rw-r--r-- and rwxr-xr-x whatever the umask.
function(mirx_deb_write path content)
    get_filename_component(dir ${path} DIRECTORY)
    if(NOT EXISTS ${dir})
        file(MAKE_DIRECTORY ${dir})
        file(CHMOD ${dir} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
            GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
    file(WRITE ${path} "${content}")
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

function(mirx_deb_gzip path)
    execute_process(COMMAND gzip -9nf ${path} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip -9nf ${path} failed: ${status}")
    endif()
endfunction()

# The copyright line and the licence text of LICENSE, as DEP-5 wants them: the holder without
# "Copyright (c)", the text indented by one space with "." for the empty lines.
file(READ ${CPACK_MIRX_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "${CPACK_MIRX_SOURCE_DIR}/LICENSE has no copyright line followed by text")
endif()
set(MIRX_DEB_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
set(MIRX_DEB_LICENSE " ${text}")

set(MIRX_DEB_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
set(MIRX_DEB_VERSION "${CPACK_PACKAGE_VERSION}")
# RFC 5322, in English whatever the locale: CMake's own day and month names.
string(TIMESTAMP MIRX_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

file(READ ${templates}/copyright.in copyright_template)
file(READ ${templates}/changelog.in changelog_template)

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    # The source both packages are built from: the package's Source field, or its own name.
    set(MIRX_DEB_SOURCE "${CPACK_DEBIAN_${upper}_PACKAGE_SOURCE}")
    if(NOT MIRX_DEB_SOURCE)
        set(MIRX_DEB_SOURCE ${package})
    endif()
    set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
    if(NOT package OR NOT IS_DIRECTORY ${root})
        message(FATAL_ERROR "no package name or staging tree ${root} for component ${component}")
    endif()

    set(doc ${root}/share/doc/${package})
    string(CONFIGURE "${copyright_template}" content @ONLY)
    mirx_deb_write(${doc}/copyright "${content}")
    string(CONFIGURE "${changelog_template}" content @ONLY)
    mirx_deb_write(${doc}/changelog "${content}")
    mirx_deb_gzip(${doc}/changelog)

    if(EXISTS ${templates}/${package}.lintian-overrides)
        file(READ ${templates}/${package}.lintian-overrides content)
        mirx_deb_write(${root}/share/lintian/overrides/${package} "${content}")
    endif()

    file(GLOB pages ${root}/share/man/man*/*)
    foreach(page IN LISTS pages)
        if(NOT page MATCHES "\\.gz$")
            mirx_deb_gzip(${page})
        endif()
    endforeach()

    file(GLOB_RECURSE files ${root}/*)
    foreach(path IN LISTS files)
        file(READ ${path} magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46" AND CPACK_MIRX_STRIP)
            execute_process(
                COMMAND ${CPACK_MIRX_STRIP} --remove-section=.comment --remove-section=.note ${path}
                RESULT_VARIABLE status)
            if(NOT status EQUAL 0)
                message(FATAL_ERROR "${CPACK_MIRX_STRIP} could not strip ${path}: ${status}")
            endif()
        endif()
    endforeach()
endforeach()
