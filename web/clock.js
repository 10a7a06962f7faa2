// The module's monotonic clock (--js-library), in place of emscripten's.
// The session reads the clock at every call of the program, and
// performance.now() costs about a quarter of a microsecond in Chromium, as
// much as a small arc takes to draw; Date.now() costs a fifth of that. The
// clock reads performance.now() only when Date.now() says that a millisecond
// has begun: it stays monotonic and moves in steps of about a millisecond,
// far finer than the pace's frames of 16.7 ms. The time that the page spent
// hidden, when the page held the program, is left out (page.js), so that
// the program goes on where it left off.
mergeInto(LibraryManager.library, {
  $noctavelClock: {date: -1, now: 0},
  emscripten_get_now__deps: ['$noctavelClock'],
  emscripten_get_now: function () {
    var date = Date.now();
    if (date !== noctavelClock.date) {
      var device = Module['noctavelDevice'];
      noctavelClock.date = date;
      noctavelClock.now = performance.now() - (device ? device.hiddenMs : 0);
    }
    return noctavelClock.now;
  },
});
