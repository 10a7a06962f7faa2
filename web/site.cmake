# Makes the folder to publish (cmake -P, from web.cmake): SITE, emptied
# first, holds the page's FILES and nothing else, the service worker made
# from SW_TEMPLATE and keyed by the build, and beside each file a copy
# compressed by GZIP -9 (.gz) and, where BROTLI is given, by brotli at its
# best (.br), for servers that send them as they stand. FILES are apart by
# "|".
string(REPLACE "|" ";" FILES "${FILES}")
file(REMOVE_RECURSE ${SITE})
file(MAKE_DIRECTORY ${SITE})

# The build's key: the first 16 hexadecimal digits of the SHA-256 of each
# file's name and SHA-256, one line each in FILES' order. Any change to the
# page makes a new key, and the service worker of a new key a new cache.
set(names "")
set(digests "")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  file(COPY ${file} DESTINATION ${SITE} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(SHA256 ${file} digest)
  string(APPEND digests "${name} ${digest}\n")
  string(APPEND names ", '${name}'")
endforeach()
string(SHA256 key "${digests}")
string(SUBSTRING ${key} 0 16 NOCTAVEL_BUILD)
set(NOCTAVEL_FILES "'./'${names}")
configure_file(${SW_TEMPLATE} ${SITE}/sw.js @ONLY)

file(GLOB published ${SITE}/*)
foreach(file IN LISTS published)
  execute_process(COMMAND ${GZIP} -9 -n -k -f ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${GZIP} could not compress ${file}")
  endif()
  if(BROTLI)
    execute_process(COMMAND ${BROTLI} -q 11 -k -f ${file} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${BROTLI} could not compress ${file}")
    endif()
  endif()
endforeach()
