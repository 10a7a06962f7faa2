# The web build tested in a real browser (tests/web/browser_test.mjs): the
# first test makes the web build in build/web and installs the pinned node
# modules in build/web-test, then each case runs in Debian's Chromium and in
# its Firefox, WebBrowser.BROWSER.CASE. A case that cannot run here (no
# emscripten, no such browser) says why and counts as skipped. Left out of the sanitizer build, whose native program they
# would only compare with more slowly.
if(NOT NOCTAVEL_SANITIZE)
  find_program(NOCTAVEL_NODE node)
  set(WEB_CASES firstPicture snapshot palette callLogVga callLogEga callLogCga callLogChoice keys pauseCpu malformed
                touch hidden wakeLock embed fileMessage callLogLimit colours servers offline)
  set(WEB_BROWSERS chromium firefox)
  if(NOT NOCTAVEL_NODE)
    add_test(NAME WebBrowser.Setup
             COMMAND sh -c "echo 'node is not installed (tools/setup --test installs it)'; exit 77")
    set_tests_properties(WebBrowser.Setup PROPERTIES SKIP_RETURN_CODE 77)
  else()
    set(WEB_TEST ${CMAKE_SOURCE_DIR}/tests/web/browser_test.mjs)
    add_test(NAME WebBrowser.Setup
             COMMAND ${NOCTAVEL_NODE} ${WEB_TEST} setup --source ${CMAKE_SOURCE_DIR}
                     --build ${CMAKE_BINARY_DIR})
    set_tests_properties(WebBrowser.Setup PROPERTIES FIXTURES_SETUP web SKIP_RETURN_CODE 77
                                                     TIMEOUT 1200)
    # The folder to publish, which no browser is needed for.
    add_test(NAME WebSite.folder
             COMMAND ${NOCTAVEL_NODE} ${WEB_TEST} site --source ${CMAKE_SOURCE_DIR}
                     --build ${CMAKE_BINARY_DIR})
    set_tests_properties(WebSite.folder PROPERTIES FIXTURES_REQUIRED web SKIP_RETURN_CODE 77)
    foreach(browser ${WEB_BROWSERS})
      foreach(case ${WEB_CASES})
        set(name WebBrowser.${browser}.${case})
        add_test(NAME ${name}
                 COMMAND ${NOCTAVEL_NODE} ${WEB_TEST} ${case} --browser ${browser}
                         --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR})
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED web SKIP_RETURN_CODE 77
                                                TIMEOUT 600)
      endforeach()
      # The processor time at a pause and while hidden is measured with no
      # other browser running.
      set_tests_properties(WebBrowser.${browser}.pauseCpu WebBrowser.${browser}.hidden
                           PROPERTIES RUN_SERIAL ON)
    endforeach()
  endif()
endif()
