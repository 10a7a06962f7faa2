// Appended to the module (--post-js): the way out when main returns. Under
// Asyncify main returns to the page at its first wait, long before the run
// ends, and the run's own return is seen by nobody; once main has begun, the
// status it returns in the end is handed to exit (platform/web/web_exit.cpp),
// so that the run ends by the exit handlers, as a native run does when main
// returns.
Module['postRun'] = [].concat(Module['postRun'] || [], function () {
  if (!Asyncify.currData) return;
  Asyncify.whenDone()
      .then(function (status) { _noctavel_exit(status); })
      // exit leaves by an ExitStatus thrown, whether main returned or called
      // it while woken from a wait; onExit has told the end. Left unhandled,
      // Firefox reports it as an error of the page even when the page's
      // unhandledrejection handler takes it.
      .catch(function (error) {
        if (!(error instanceof ExitStatus)) throw error;
      });
});
