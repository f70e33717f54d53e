# Which libraries a library's sources include, checked by their #include lines (cmake -P):
#   cmake -DSOURCE_DIR=<project root> -P check_includes.cmake
# The console reaches the chip only through the target object, so no file of src/console includes
# a header of src/protocol or src/serial; the image readers stand alone, so no file of the image
# library includes a header of another of our libraries. A header is known by its file name.
cmake_minimum_required(VERSION 3.16)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "give -DSOURCE_DIR=<project root>")
endif()

set(image_dir src/image)

# The file names of the headers under the folders.
function(headers_of out)
    set(names "")
    foreach(dir IN LISTS ARGN)
        file(GLOB_RECURSE headers "${SOURCE_DIR}/${dir}/*.h")
        foreach(h IN LISTS headers)
            get_filename_component(name "${h}" NAME)
            list(APPEND names "${name}")
        endforeach()
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(faults 0)
# Every #include in the files of `dir` that names one of the headers in `forbidden`.
function(check dir what)
    set(forbidden ${ARGN})
    file(GLOB_RECURSE files "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.h")
    set(count ${faults})
    foreach(f IN LISTS files)
        file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" included
                   "${line}")
            get_filename_component(name "${included}" NAME)
            if(name IN_LIST forbidden)
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${f}")
                message("${shown} includes ${included}, a header of ${what}")
                math(EXPR count "${count} + 1")
            endif()
        endforeach()
    endforeach()
    set(faults ${count} PARENT_SCOPE)
endfunction()

headers_of(lower src/protocol src/serial)
check(src/console "src/protocol or src/serial" ${lower})
headers_of(others src/console src/target src/protocol src/serial sim)
check(${image_dir} "another library" ${others})

if(faults GREATER 0)
    message(FATAL_ERROR "${faults} include(s) across the layers")
endif()
message("The console includes no protocol or serial header; the image library no other library's")
