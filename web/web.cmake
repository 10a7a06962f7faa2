# The web build: the same program compiled to WebAssembly by emscripten, with
# the web display (a canvas) in place of the window and the terminal, and the
# page around it. tools/web configures it with emcmake into build-web/, whose
# site/ is the folder to publish: index.html and page.js, noctavel.js and
# noctavel.wasm (the driver and font files in the module's own file system),
# the manifest, the icon and the service worker.

set(NOCTAVEL_FONT_SOURCE /usr/share/hershey-fonts/rowmant.jhf CACHE FILEPATH
    "Hershey Roman Triplex glyphs (Debian package hershey-fonts-data)")
if(NOT EXISTS ${NOCTAVEL_FONT_SOURCE})
  message(FATAL_ERROR "${NOCTAVEL_FONT_SOURCE} is missing: install hershey-fonts-data")
endif()

# The kernel, the console services and the session as natively; of the
# displays, the web display and the headless one, and what the canvas shares
# with the window: its layout and scaler, its surface in any pixel format and
# the grouping of the changes into rectangles, the displays' copy of the
# picture and their wait loop. Snapshots need libpng and recordings giflib, which the web has
# not: files of their own say so instead.
file(GLOB KERNEL_SOURCES CONFIGURE_DEPENDS platform/kernel/*.cpp)
file(GLOB PLATFORM_SOURCES CONFIGURE_DEPENDS platform/*.cpp platform/console/*.cpp)
list(REMOVE_ITEM PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/platform/snapshot.cpp
     ${CMAKE_SOURCE_DIR}/platform/gif_recording.cpp)
file(GLOB WEB_SOURCES CONFIGURE_DEPENDS platform/web/*.cpp)
set(DISPLAY_SOURCES
    platform/display/display_table.cpp platform/display/headless_display.cpp
    platform/display/window_layout.cpp platform/display/picture_copy.cpp
    platform/display/display_wait.cpp platform/display/picture_fit.cpp
    platform/display/web_keys.cpp platform/display/window_scaler.cpp
    platform/display/window_surface.cpp platform/display/pixel_format.cpp
    platform/display/rect_grouping.cpp)
file(GLOB APP_SOURCES CONFIGURE_DEPENDS app/*.cpp screens/*.cpp)

# Debian's emscripten links with its JavaScript tools run by `node`, whose
# modules are in /usr/share/nodejs: Debian's Node.js looks there by itself,
# any other does when told, so that the build works with either.
if(EXISTS /usr/share/nodejs)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env --modify
                                NODE_PATH=path_list_prepend:/usr/share/nodejs)
endif()

# The kernel, compiled once for the program and for the icon's tool.
add_library(noctavel_web_kernel OBJECT ${KERNEL_SOURCES})
target_include_directories(noctavel_web_kernel PRIVATE ${CMAKE_SOURCE_DIR})

add_executable(noctavel $<TARGET_OBJECTS:noctavel_web_kernel> ${PLATFORM_SOURCES}
                        ${DISPLAY_SOURCES} ${WEB_SOURCES} ${APP_SOURCES})
target_include_directories(noctavel PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(noctavel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                          SUFFIX .js)

# The files the kernel reads from its current directory, "/" in the module.
set(WEB_FILES ${CMAKE_BINARY_DIR}/files)
file(MAKE_DIRECTORY ${WEB_FILES})
configure_file(platform/kernel/noctavel.drv ${WEB_FILES}/noctavel.drv COPYONLY)
configure_file(${NOCTAVEL_FONT_SOURCE} ${WEB_FILES}/triplex.jhf COPYONLY)
configure_file(platform/kernel/triplex.jhf.README ${WEB_FILES}/triplex.jhf.README COPYONLY)

# Asyncify lets getch and delay wait for the page's events as the native
# displays wait for theirs. The module is made by a factory, once for every
# run that the page starts, and main waits for the page (INVOKE_RUN=0), which
# has the module read its address first (start.js); EXIT_RUNTIME runs the
# exit handlers, which give the display back and close the call log, also
# when main returns. FS lets the page keep the call log. The module's clock
# is a cheaper one of the page's (clock.js).
target_link_options(noctavel PRIVATE
  -sASYNCIFY=1
  -sASYNCIFY_STACK_SIZE=65536
  -sEXIT_RUNTIME=1
  -sINVOKE_RUN=0
  -sMODULARIZE=1
  -sEXPORT_NAME=createNoctavel
  -sEXPORTED_RUNTIME_METHODS=FS
  "SHELL:--post-js ${CMAKE_SOURCE_DIR}/web/start.js"
  "SHELL:--js-library ${CMAKE_SOURCE_DIR}/web/clock.js"
  -sALLOW_MEMORY_GROWTH=1
  -sENVIRONMENT=web
  "SHELL:--embed-file ${WEB_FILES}/noctavel.drv@/noctavel.drv"
  "SHELL:--embed-file ${WEB_FILES}/triplex.jhf@/triplex.jhf"
  "SHELL:--embed-file ${WEB_FILES}/triplex.jhf.README@/triplex.jhf.README")
set_property(TARGET noctavel APPEND PROPERTY LINK_DEPENDS
             ${WEB_FILES}/noctavel.drv ${WEB_FILES}/triplex.jhf ${CMAKE_SOURCE_DIR}/web/start.js
             ${CMAKE_SOURCE_DIR}/web/clock.js)

# The page's icon is the desktops' own: its SVG, written by their tool
# (desktop/icon.cpp) compiled for Node.js, as the native build writes it.
find_program(NOCTAVEL_NODE_PROGRAM node REQUIRED)
add_executable(noctavel_icons desktop/icon.cpp $<TARGET_OBJECTS:noctavel_web_kernel>
                              platform/web/snapshot_none.cpp)
target_include_directories(noctavel_icons PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(noctavel_icons PROPERTIES SUFFIX .js)
# The module inside the script: the emscripten of Debian 12 fetches a module
# beside it with the fetch() of Node.js 18 and later, which takes no path.
target_link_options(noctavel_icons PRIVATE -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
                    -sSINGLE_FILE=1)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/icon.svg
  COMMAND ${NOCTAVEL_NODE_PROGRAM} $<TARGET_FILE:noctavel_icons> --svg ${CMAKE_BINARY_DIR}/icon.svg
  DEPENDS noctavel_icons
  COMMENT "Writing the icon")

# The folder to publish, site/: the page's files and nothing else, with the
# manifest, the icon and the service worker keyed by the build, each beside
# its .gz and, with Debian's brotli, its .br copy.
find_program(NOCTAVEL_GZIP gzip REQUIRED)
find_program(NOCTAVEL_BROTLI brotli)
if(NOT NOCTAVEL_BROTLI)
  message(STATUS "brotli is missing (Debian package brotli): site/ gets no .br copies")
  set(NOCTAVEL_BROTLI "")
endif()
set(SITE_FILES
    ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/page.js
    ${CMAKE_BINARY_DIR}/noctavel.js ${CMAKE_BINARY_DIR}/noctavel.wasm
    ${CMAKE_SOURCE_DIR}/web/noctavel.webmanifest ${CMAKE_BINARY_DIR}/icon.svg
    ${CMAKE_SOURCE_DIR}/platform/kernel/triplex.jhf.README)
# The module's script and its .wasm come from linking noctavel: Ninja knows
# only the script as that link's output, so the stamp waits on the target
# (which brings the script's date) and never names the .wasm as a file to
# make, which a clean build has no rule for. The order of SITE_FILES is the
# service worker's key's.
set(SITE_SOURCES ${SITE_FILES})
list(REMOVE_ITEM SITE_SOURCES ${CMAKE_BINARY_DIR}/noctavel.js ${CMAKE_BINARY_DIR}/noctavel.wasm)
# The list apart by "|", which the command line quotes (VERBATIM).
string(REPLACE ";" "|" site_files "${SITE_FILES}")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/site.stamp
  COMMAND ${CMAKE_COMMAND} -DSITE=${CMAKE_BINARY_DIR}/site "-DFILES=${site_files}"
          -DSW_TEMPLATE=${CMAKE_SOURCE_DIR}/web/sw.js -DGZIP=${NOCTAVEL_GZIP}
          -DBROTLI=${NOCTAVEL_BROTLI} -P ${CMAKE_SOURCE_DIR}/web/site.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/site.stamp
  DEPENDS noctavel ${SITE_SOURCES} ${CMAKE_SOURCE_DIR}/web/sw.js ${CMAKE_SOURCE_DIR}/web/site.cmake
  COMMENT "Making the folder to publish, site/"
  VERBATIM)
add_custom_target(site ALL DEPENDS ${CMAKE_BINARY_DIR}/site.stamp)
