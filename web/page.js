// The page around the program: it starts the program (noctavel.js, made by
// emscripten), which reads its settings from the page's address itself, gives
// it the canvas, the keys and the touches through a device, and says how the
// program ended.
//
// window.noctavel tells the state of the run, for a person at the console
// and for the browser tests: state ("loading", "running", "pause" while the
// program waits for a key with no deadline, "ended"), pauses (how many such
// waits began), pictures (how many were drawn), on the page's clock
// startedMs (main began), firstPictureMs
// (the first picture with anything lit was drawn) and endedMs, wakeLock
// ("none" when not asked for, "held", "released", "refused", "unavailable"),
// under ?trace=1 logBytes (how much of the call log the page keeps),
// and once it ended its status and output (stdout and stderr apart, and both
// in the order they came); picture() reads the picture that the canvas
// shows: {width, height, indices, palette}, null before the first.
'use strict';

(() => {
  // Key events beyond this many wait for nobody: the program's type-ahead
  // buffer holds 15.
  const MAX_QUEUED_KEYS = 64;
  // The most of the call log that the page keeps in its memory: at full
  // speed the log grows by megabytes a second.
  const LOG_LIMIT = 64 * 1024 * 1024;
  // Gestures, in milliseconds and CSS pixels: a press held this long is ESC;
  // a second tap this soon after the first makes a double tap; a pointer
  // that moves farther makes no tap (a swipe, a drag).
  const LONG_PRESS_MS = 1000;
  const DOUBLE_TAP_MS = 300;
  const TAP_SLOP_PX = 16;
  // The touch hint stays this long on the first run, then fades.
  const TOUCH_HINT_MS = 4000;

  const canvas = document.getElementById('screen');
  const panel = document.getElementById('panel');
  const panelTitle = document.getElementById('panel-title');
  const panelText = document.getElementById('panel-text');
  const panelActions = document.getElementById('panel-actions');
  const panelHint = document.getElementById('panel-hint');
  const againButton = document.getElementById('again');
  const traceLink = document.getElementById('trace');
  const defaultsLink = document.getElementById('defaults');
  const touchHint = document.getElementById('touch-hint');

  // A screen that is touched rather than pointed at: the page says how
  // gestures stand for keys.
  const touchScreen = window.matchMedia('(any-pointer: coarse)').matches;
  // ?embed=1, the picture alone (the module checks the value; this look at
  // it only keeps the page's texts away until the module has loaded).
  const embedded = new URLSearchParams(location.search).getAll('embed').pop() === '1';
  document.documentElement.classList.toggle('embed', embedded);
  document.documentElement.classList.toggle('touch', touchScreen);

  const run = {
    state: 'loading',
    pauses: 0,
    pictures: 0,
    startedMs: null,
    firstPictureMs: null,
    endedMs: null,
    wakeLock: 'none',
    logBytes: 0,
    status: null,
    output: [],
    stdout: [],
    stderr: [],
  };
  window.noctavel = run;
  Object.defineProperty(run, 'picture', {value: () => (device ? device.picture() : null)});

  // What the program's display reaches of the page: the canvas, the key
  // events and the waits. One for every run; it answers the program through
  // the module (platform/web/web_display.cpp).
  class Device {
    constructor() {
      this.keys = [];
      this.resized = false;
      this.closed = false;
      this.wake = null;
      this.yielded = null;
      this.readPicture = null;
      // The time that the page spent hidden, which the module's clock leaves
      // out (web/clock.js), and since when it is hidden.
      this.hiddenMs = 0;
      this.hiddenSince = document.hidden ? performance.now() : null;
      this.channel = new MessageChannel();
      this.channel.port1.onmessage = () => this.resume();
    }

    // A canvas that the browser may show as it stands, with no frame of the
    // page's to wait for (desynchronized): in Chromium a quarter less
    // processor time a picture; a browser without the hint ignores it.
    open() {
      this.ctx = canvas.getContext('2d', {alpha: false, desynchronized: true});
      if (!this.ctx) return 1;
      this.fit();
      this.resized = false;
      return 0;
    }

    // The canvas holds as many pixels as it covers on the screen.
    fit() {
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
      const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
      if (width === canvas.width && height === canvas.height) return;
      canvas.width = width;
      canvas.height = height;
      this.resized = true;
      this.wakeUp();
    }

    outputSize() {
      return [canvas.width, canvas.height];
    }

    // The canvas's pixels as the module made them (`rgba`, a view of its
    // memory, width x height), of which the rectangles in `rects` (x, y, w,
    // h each) are new: each put as it stands. `clear`: black outside the
    // picture first. `lit`: something not black is drawn.
    put(rgba, width, height, rects, clear, lit) {
      if (width !== canvas.width || height !== canvas.height) return;
      if (clear) {
        this.ctx.fillStyle = '#000';
        this.ctx.fillRect(0, 0, width, height);
      }
      const image = new ImageData(rgba, width, height);
      for (let i = 0; i < rects.length; i += 4)
        this.ctx.putImageData(image, 0, 0, rects[i], rects[i + 1], rects[i + 2], rects[i + 3]);
      run.pictures += 1;
      if (run.firstPictureMs === null && lit) run.firstPictureMs = performance.now();
    }

    // The module's way to read the picture that the canvas shows.
    offerPicture(read) {
      this.readPicture = read;
    }

    // The picture that the canvas shows, as the program drew it: its size,
    // its palette indices and the palette's colours (R, G, B bytes).
    picture() {
      if (!this.readPicture) return null;
      const [width, height, indices, palette] = this.readPicture();
      return {width, height, indices: Array.from(indices), palette: Array.from(palette)};
    }

    keyDown(key, modifiers) {
      if (this.keys.length < MAX_QUEUED_KEYS) this.keys.push({key, modifiers});
      this.wakeUp();
    }

    takeKey() {
      return this.keys.shift() || null;
    }

    takeResized() {
      const resized = this.resized;
      this.resized = false;
      return resized;
    }

    // Resolves at the next key event, change of the canvas's size or the
    // end, or after `ms` (never, when negative): the program sleeps in it.
    // The program takes the keys and the size before it waits.
    wait(ms, pause) {
      if (pause) {
        run.state = 'pause';
        run.pauses += 1;
      }
      return new Promise((resolve) => {
        let timer = 0;
        this.wake = () => {
          this.wake = null;
          clearTimeout(timer);
          if (run.state === 'pause') run.state = 'running';
          resolve();
        };
        // A deadline that comes while the page is hidden waits for it to be
        // shown: the program's clock stood still meanwhile.
        if (ms >= 0) timer = setTimeout(() => this.wakeUp(), Math.ceil(ms));
      });
    }

    wakeUp() {
      if (this.wake && (this.hiddenSince === null || this.closed)) this.wake();
    }

    // The page's turn while the program draws flat out: a message to itself
    // comes back after the events and the painting that wait.
    yieldToPage() {
      return new Promise((resolve) => {
        this.yielded = resolve;
        this.channel.port2.postMessage(0);
      });
    }

    // The program goes on after its turn, unless the page is hidden: then
    // it waits there until the page is shown again.
    resume() {
      if (this.hiddenSince !== null && !this.closed) return;
      const resume = this.yielded;
      this.yielded = null;
      if (resume) resume();
    }

    // A hidden page holds the program where it is, at its next turn or wait,
    // and stops its clock, so that it goes on where it left off.
    visibilityChanged(hidden) {
      if (hidden) {
        if (this.hiddenSince === null) this.hiddenSince = performance.now();
        return;
      }
      if (this.hiddenSince === null) return;
      this.hiddenMs += performance.now() - this.hiddenSince;
      this.hiddenSince = null;
      this.resume();
      this.wakeUp();
    }

    close() {
      this.closed = true;
      this.resume();
      this.wakeUp();
    }
  }

  // Taps, long presses and double taps on the picture, from the Pointer
  // Events of any pointer: a finger, a pen, or a mouse's main button. A tap
  // is told from the first half of a double tap only when no second one
  // comes, so that a double tap is no key. Gestures are told apart by the
  // times the events happened, not by when the page gets to them, so that a
  // busy page tells them as the user made them.
  class Gestures {
    constructor(target, actions) {
      this.actions = actions;
      this.press = null;  // the pointer down: {id, x, y, at, timer, done}
      this.tap = null;  // a tap not yet told from a double tap: {x, y, at, timer}
      target.addEventListener('pointerdown', (event) => this.down(event));
      target.addEventListener('pointermove', (event) => this.move(event));
      target.addEventListener('pointerup', (event) => this.up(event));
      target.addEventListener('pointercancel', (event) => this.cancel(event));
      // A long touch is the program's ESC, not the browser's menu.
      target.addEventListener('contextmenu', (event) => {
        if (this.press) event.preventDefault();
      });
    }

    down(event) {
      if (!event.isPrimary || (event.pointerType === 'mouse' && event.button !== 0)) return;
      this.release();
      const press = {id: event.pointerId, x: event.clientX, y: event.clientY, at: event.timeStamp};
      press.done = false;
      press.timer = setTimeout(() => this.longPress(press), LONG_PRESS_MS);
      this.press = press;
    }

    longPress(press) {
      if (press.done) return;
      press.done = true;
      this.sendTap();
      this.actions.longPress();
    }

    move(event) {
      const press = this.press;
      if (!press || event.pointerId !== press.id) return;
      if (Math.hypot(event.clientX - press.x, event.clientY - press.y) > TAP_SLOP_PX) this.release();
    }

    up(event) {
      const press = this.press;
      if (!press || event.pointerId !== press.id) return;
      this.release();
      if (press.done || Math.hypot(event.clientX - press.x, event.clientY - press.y) > TAP_SLOP_PX)
        return;
      if (event.timeStamp - press.at >= LONG_PRESS_MS) {
        this.longPress(press);
        return;
      }
      const tap = this.tap;
      if (tap && event.timeStamp - tap.at <= DOUBLE_TAP_MS &&
          Math.hypot(event.clientX - tap.x, event.clientY - tap.y) <= 2 * TAP_SLOP_PX) {
        clearTimeout(tap.timer);
        this.tap = null;
        this.actions.doubleTap();
        return;
      }
      this.sendTap();
      const next = {x: event.clientX, y: event.clientY, at: event.timeStamp};
      next.timer = setTimeout(() => this.sendTap(), DOUBLE_TAP_MS);
      this.tap = next;
    }

    cancel(event) {
      if (this.press && event.pointerId === this.press.id) this.release();
    }

    release() {
      if (this.press) clearTimeout(this.press.timer);
      this.press = null;
    }

    // The tap that waited to be told from a double tap is one.
    sendTap() {
      if (!this.tap) return;
      clearTimeout(this.tap.timer);
      this.tap = null;
      this.actions.tap();
    }
  }

  // The screen kept awake for an unattended show (?advance=N&loop=1) through
  // the Screen Wake Lock API where the browser has it, and nothing said
  // where it has not or refuses. The browser lets the lock go while the
  // page is hidden; it is taken again when the page is shown.
  class WakeLock {
    constructor() {
      this.wanted = false;
      this.sentinel = null;
    }

    hold() {
      this.wanted = true;
      this.take();
    }

    async take() {
      if (!this.wanted || this.sentinel || document.hidden) return;
      if (!navigator.wakeLock) {
        run.wakeLock = 'unavailable';
        return;
      }
      try {
        const sentinel = await navigator.wakeLock.request('screen');
        if (!this.wanted) {
          sentinel.release();
          return;
        }
        this.sentinel = sentinel;
        run.wakeLock = 'held';
        sentinel.addEventListener('release', () => {
          if (this.sentinel === sentinel) this.sentinel = null;
          run.wakeLock = 'released';
        });
      } catch {
        run.wakeLock = 'refused';
      }
    }

    release() {
      if (!this.wanted) return;
      this.wanted = false;
      if (this.sentinel) this.sentinel.release();
      this.sentinel = null;
    }
  }

  let device = null;
  let log = null;
  const wakeLock = new WakeLock();
  let touchHintShown = false;

  function show(title, lines, hint) {
    panelTitle.textContent = title;
    panelText.replaceChildren();
    for (const line of lines) {
      const element = document.createElement(line.pre ? 'pre' : 'p');
      element.textContent = line.text;
      panelText.append(element);
    }
    panelHint.hidden = !hint;
    panel.hidden = false;
  }

  // What an exit status means, as the README's table says it.
  function meaning(status, output) {
    const errorLine = output.find((line) => line.startsWith(' Graphics System Error:'));
    switch (status) {
      case 0:
        return 'the run ended at the farewell screen';
      case 1:
        return errorLine ? 'a graphics error' : 'ESC at the end of a screen';
      case 2:
        return 'a malformed setting';
      case 130:
        return 'Ctrl+C, as an interrupt ends it';
      default:
        return status > 128 ? 'signal ' + (status - 128) : 'status ' + status;
    }
  }

  function say(line) {
    run.stderr.push(line);
    run.output.push(line);
  }

  function offerTrace() {
    if (traceLink.href.startsWith('blob:')) URL.revokeObjectURL(traceLink.href);
    traceLink.href = URL.createObjectURL(new Blob(log.pieces, {type: 'text/plain'}));
    traceLink.hidden = false;
  }

  // The end of a run with `status`; `why` says what the page saw when the
  // program itself could not say it (it did not load, or stopped).
  function finish(status, why) {
    if (run.state === 'ended') return;
    if (device) device.close();
    device = null;
    wakeLock.release();
    run.state = 'ended';
    run.endedMs = performance.now();
    run.status = status;
    if (log) offerTrace();
    const lines = [{text: 'It ended with status ' + status + ': ' + (why || meaning(status, run.output)) + '.'}];
    if (run.output.length > 0) lines.push({pre: true, text: run.output.join('\n')});
    show('NOCTAVEL has ended', lines, false);
    defaultsLink.hidden = status !== 2;
    againButton.hidden = false;
    panelActions.hidden = false;
    againButton.focus();
  }

  // The address refused before the program started.
  function refuse(message) {
    if (device) device.close();
    device = null;
    run.state = 'ended';
    say(message);
    show('NOCTAVEL did not start', [{pre: true, text: message}], false);
    againButton.hidden = true;
    defaultsLink.hidden = false;
    panelActions.hidden = false;
  }

  // Opened from a file, the page cannot load the program: browsers fetch a
  // WebAssembly module only from a web server.
  function needServer() {
    run.state = 'ended';
    show('NOCTAVEL needs a web server', [
      {text: 'Opened from a file, the page cannot load the program: browsers load WebAssembly ' +
             'only from a web server. Serve the page\'s folder, then open the address that the ' +
             'server gives, http://127.0.0.1:8080/:'},
      {pre: true, text: 'tools/web --serve                        # in the source tree\n' +
                        'python3 -m http.server 8080 --bind 127.0.0.1   # in this folder'},
    ], false);
  }

  // The first run on a touch screen says how the gestures stand for keys,
  // then the hint fades.
  function hintTouch() {
    if (!touchScreen || embedded || touchHintShown) return;
    touchHintShown = true;
    touchHint.hidden = false;
    setTimeout(() => touchHint.classList.add('fading'), TOUCH_HINT_MS);
    setTimeout(() => { touchHint.hidden = true; }, TOUCH_HINT_MS + 1000);
  }

  function begin(instance) {
    if (run.state === 'ended') return;
    const address = instance.noctavelReadAddress(location.search);
    if (address.refused) {
      refuse(address.refused);
      return;
    }
    if (address.trace) {
      log = instance.noctavelKeepLog(LOG_LIMIT, (size) => say(
          `noctavel: trace: the page keeps the call log's first ${LOG_LIMIT / 1048576} MiB ` +
          `(${size} bytes): it ends there, and the run goes on`), (size) => { run.logBytes = size; });
    }
    run.state = 'running';
    run.startedMs = performance.now();
    panel.hidden = true;
    if (address.unattended) wakeLock.hold();
    hintTouch();
    instance.noctavelMain();
  }

  function start() {
    run.state = 'loading';
    run.pauses = 0;
    run.pictures = 0;
    run.startedMs = null;
    run.firstPictureMs = null;
    run.endedMs = null;
    run.wakeLock = 'none';
    run.logBytes = 0;
    run.status = null;
    run.output = [];
    run.stdout = [];
    run.stderr = [];
    log = null;
    panelActions.hidden = true;
    traceLink.hidden = true;
    if (embedded) panel.hidden = true;
    else show('NOCTAVEL', [{text: 'Loading…'}], true);
    device = new Device();
    const module = {
      noctavelDevice: device,
      print: (text) => {
        run.stdout.push(text);
        run.output.push(text);
      },
      printErr: say,
      onExit: (status) => finish(status),
      onAbort: (what) => {
        run.output.push('noctavel: the program stopped: ' + what);
        finish(134, 'the program stopped');
      },
    };
    createNoctavel(module).then(begin, (error) => {
      if (run.state === 'ended') return;
      run.output.push('noctavel: the program could not be loaded: ' + error);
      finish(127, 'the program could not be loaded');
    });
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else {
      const element = document.documentElement;
      const request = element.requestFullscreen || element.webkitRequestFullscreen;
      if (request) request.call(element);
    }
  }

  document.addEventListener('keydown', (event) => {
    const modifiers = (event.ctrlKey ? 1 : 0) | (event.shiftKey ? 2 : 0) |
        (event.altKey ? 4 : 0) | (event.metaKey ? 8 : 0);
    if (event.key === 'F11' && modifiers === 0) {
      event.preventDefault();
      toggleFullScreen();
      return;
    }
    if (!device || event.isComposing) return;
    // The browser's own shortcuts stay the browser's.
    if (event.metaKey || (event.altKey && !event.ctrlKey) ||
        (event.ctrlKey && event.shiftKey && !event.altKey))
      return;
    event.preventDefault();
    device.keyDown(event.key, modifiers);
  });
  // A tap is a space, which moves on from a screen and ends the farewell
  // screen; a long press is ESC.
  new Gestures(canvas, {
    tap: () => device && device.keyDown(' ', 0),
    longPress: () => device && device.keyDown('Escape', 0),
    doubleTap: toggleFullScreen,
  });
  document.addEventListener('visibilitychange', () => {
    if (device) device.visibilityChanged(document.hidden);
    if (!document.hidden) wakeLock.take();
  });
  new ResizeObserver(() => {
    if (device) device.fit();
  }).observe(canvas);
  againButton.addEventListener('click', start);

  if (location.protocol === 'file:') {
    needServer();
  } else {
    // The files kept for use offline (sw.js), where the browser keeps any:
    // a secure context (https, or the loopback address) that may store.
    if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
    start();
  }
})();
