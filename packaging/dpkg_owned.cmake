# noctavel_dpkg_owned(OUT FILE...): of the files named, those that dpkg lists
# as a package's (dpkg-query -S), each as "PATH|PACKAGES"; none where dpkg is
# not installed. Included by the uninstall script and by the install.
function(noctavel_dpkg_owned out)
  set(owned)
  find_program(dpkg_query dpkg-query)
  if(dpkg_query AND ARGN)
    execute_process(COMMAND ${dpkg_query} -S ${ARGN} OUTPUT_VARIABLE listed ERROR_QUIET
                    RESULT_VARIABLE ignored)
    string(REPLACE "\n" ";" lines "${listed}")
    foreach(line IN LISTS lines)
      # "PACKAGE[, PACKAGE...]: PATH"; a diversion's lines name a path too.
      if(line MATCHES "^([^:]+): (/.*)$")
        list(APPEND owned "${CMAKE_MATCH_2}|${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${out} "${owned}" PARENT_SCOPE)
endfunction()

# At the start of an install: a prefix where the package is installed gets
# a warning before anything is copied over the package's files.
function(noctavel_warn_over_package command)
  noctavel_dpkg_owned(owned "${command}")
  if(owned)
    list(GET owned 0 first)
    string(REGEX REPLACE "^[^|]*\\|" "" package "${first}")
    message(WARNING "${command} is a file of the Debian package ${package}: this install writes "
                    "over the package's files, which dpkg goes on listing as its own. Remove "
                    "the package first (apt remove ${package}), or install elsewhere "
                    "(--prefix ~/.local). The uninstall target leaves the package's files in "
                    "place.")
  endif()
endfunction()
