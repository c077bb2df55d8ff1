# The include graph between the product's layers runs one way:
#   app -> devices, gfx, msg -> platform;  gps -> msg -> platform.
# Run with: cmake -DSOURCE_DIR=<repo> -P check_layers.cmake
# Fails, naming the file and the line, on any include of a layer that its
# folder may not use (devices/ never includes app/, for one), however the
# include names it: "app/x.h", <app/x.h> or "../app/x.h".
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "pass -DSOURCE_DIR=<repository root>")
endif()

# Folder -> the folders its sources may include besides its own.
set(allowed_platform "board") # the board's wire protocol (board/proto.h) only
set(allowed_msg "platform")
set(allowed_gfx "platform")
set(allowed_devices "msg;platform")
set(allowed_gps "msg;platform")
set(allowed_app "devices;gfx;msg;platform")
set(layers platform msg gfx devices gps app)
set(all_folders ${layers} board tests bench fuzz assets)

set(failures 0)
foreach(layer ${layers})
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.def")
    foreach(source ${sources})
        get_filename_component(source_dir "${source}" DIRECTORY)
        file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
        foreach(line ${lines})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\1" quote "${line}")
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\2" target "${line}")
            # Where the compiler finds it: a quoted name beside the including
            # file first, then (either form) from the repository root. A
            # name found in neither is a system header.
            set(found "")
            if(quote STREQUAL "\"" AND EXISTS "${source_dir}/${target}")
                get_filename_component(found "${source_dir}/${target}" ABSOLUTE)
            elseif(EXISTS "${SOURCE_DIR}/${target}")
                get_filename_component(found "${SOURCE_DIR}/${target}" ABSOLUTE)
            endif()
            if(NOT found)
                continue()
            endif()
            file(RELATIVE_PATH found_rel "${SOURCE_DIR}" "${found}")
            string(FIND "${found_rel}" "/" slash)
            if(slash LESS 0)
                continue() # a file at the repository root
            endif()
            string(SUBSTRING "${found_rel}" 0 ${slash} folder)
            if(NOT folder IN_LIST all_folders OR folder STREQUAL "${layer}")
                continue()
            endif()
            if(NOT folder IN_LIST allowed_${layer})
                file(RELATIVE_PATH rel "${SOURCE_DIR}" "${source}")
                message(SEND_ERROR "${rel}: ${layer}/ must not include ${folder}/ (${line})")
                math(EXPR failures "${failures} + 1")
            endif()
        endforeach()
    endforeach()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} include(s) against the layer order")
endif()
message(STATUS "include graph: every layer includes only the layers below it")
