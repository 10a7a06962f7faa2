// Appended to the module (--post-js): how the page starts a run and how the
// run ends. The module is made with INVOKE_RUN=0, so that the page first
// reads its address through the module (noctavelReadAddress: the settings
// set in the environment as natively, or the reason they cannot be), and
// only then starts main (noctavelMain).

// What the page does around the run, from the flags of
// noctavel_read_address() (platform/web/web_entry.cpp).
Module['noctavelReadAddress'] = function (query) {
  var flags = ccall('noctavel_read_address', 'number', ['string'], [query]);
  return {
    refused: flags & 8 ? UTF8ToString(_noctavel_address_error()) : '',
    trace: (flags & 1) !== 0,
    embed: (flags & 2) !== 0,
    unattended: (flags & 4) !== 0,
  };
};

// The call log, written by the program into a device of the module's file
// system that keeps its bytes for the page, up to `limit` bytes: the write
// that would pass it fails with EFBIG, so that the program says the log ends
// there and goes on without it, as with a full disk natively. A log that
// grows with the run (?trace=1&loop=1 at full speed) cannot take the page's
// memory.
Module['noctavelKeepLog'] = function (limit, onFull, onWrite) {
  var log = {pieces: [], size: 0, limit: limit, full: false};
  var device = FS.makedev(99, 0);
  FS.registerDevice(device, {
    open: function (stream) { stream.seekable = false; },
    close: function () {},
    write: function (stream, buffer, offset, length) {
      if (log.full || log.size + length > log.limit) {
        if (!log.full) {
          log.full = true;
          onFull(log.size);
        }
        throw new FS.ErrnoError(22);  // EFBIG in the module's numbering
      }
      log.pieces.push(buffer.slice(offset, offset + length));
      log.size += length;
      onWrite(log.size);
      return length;
    },
  });
  FS.mkdev(UTF8ToString(_noctavel_trace_file()), device);
  return log;
};

// Starts main. Under Asyncify main returns to the page at its first wait,
// long before the run ends, and the run's own return is seen by nobody; the
// status it returns in the end is handed to exit, so that the run ends by
// the exit handlers, as a native run does when main returns.
Module['noctavelMain'] = function () {
  callMain([]);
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
};
