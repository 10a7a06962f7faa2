// The page around the program: it reads the settings from the page's
// address, starts the program (noctavel.js, made by emscripten) with them in
// its environment, gives it the canvas and the keys through a device, and
// says how the program ended.
//
// window.noctavel tells the state of the run, for a person at the console
// and for the browser tests: state ("loading", "running", "pause" while the
// program waits for a key with no deadline, "ended"), pauses (how many such
// waits began), on the page's clock startedMs (main began), firstPictureMs
// (the first picture with anything lit was drawn) and endedMs, and once it
// ended its status and output (stdout and stderr apart, and both in the order
// they came).
'use strict';

(() => {
  // The address's names for the settings, and the variables they set.
  const SETTINGS = {
    adapter: 'NOCTAVEL_ADAPTER',
    advance: 'NOCTAVEL_ADVANCE',
    calm: 'NOCTAVEL_CALM',
    display: 'NOCTAVEL_DISPLAY',
    keys: 'NOCTAVEL_KEYS',
    loop: 'NOCTAVEL_LOOP',
    scale: 'NOCTAVEL_SCALE',
    speed: 'NOCTAVEL_SPEED',
  };
  // The call log is written inside the module and offered for download.
  const TRACE_FILE = '/noctavel.log';
  // Key events beyond this many wait for nobody: the program's type-ahead
  // buffer holds 15.
  const MAX_QUEUED_KEYS = 64;

  const canvas = document.getElementById('screen');
  const panel = document.getElementById('panel');
  const panelTitle = document.getElementById('panel-title');
  const panelText = document.getElementById('panel-text');
  const panelActions = document.getElementById('panel-actions');
  const panelHint = document.getElementById('panel-hint');
  const againButton = document.getElementById('again');
  const traceLink = document.getElementById('trace');
  const defaultsLink = document.getElementById('defaults');

  const run = {
    state: 'loading',
    pauses: 0,
    startedMs: null,
    firstPictureMs: null,
    endedMs: null,
    status: null,
    output: [],
    stdout: [],
    stderr: [],
  };
  window.noctavel = run;

  // A value in double quotes, as the program's own messages show one.
  function quoted(text) {
    let out = '';
    for (const ch of text.slice(0, 60)) {
      const code = ch.codePointAt(0);
      if (ch === '\\' || ch === '"') out += '\\' + ch;
      else if (ch === '\n') out += '\\n';
      else if (ch === '\t') out += '\\t';
      else if (code === 27) out += '\\e';
      else if (code < 32 || code === 127) out += '\\x' + code.toString(16).padStart(2, '0');
      else out += ch;
    }
    return '"' + out + '"' + (text.length > 60 ? '...' : '');
  }

  // The address's settings as the program's environment, or the reason that
  // they cannot be: the values themselves are checked by the program, as
  // natively.
  function readAddress(search) {
    const env = {};
    let trace = false;
    for (const [name, value] of new URLSearchParams(search)) {
      if (Object.hasOwn(SETTINGS, name)) {
        env[SETTINGS[name]] = value;
      } else if (name === 'trace') {
        if (value !== '1' && value !== '0' && value !== '')
          return {error: 'noctavel: trace: must be 1 or 0, not ' + quoted(value)};
        trace = value === '1';
      } else if (name === 'snapshots') {
        return {error: 'noctavel: snapshots: the web build writes no snapshots (it has no libpng)'};
      } else {
        return {
          error: 'noctavel: the address names no setting ' + quoted(name) + '; the settings are ' +
              Object.keys(SETTINGS).concat('trace').sort().join(', '),
        };
      }
    }
    if (trace) env.NOCTAVEL_TRACE = TRACE_FILE;
    return {env, trace};
  }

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
      this.drawnAt = '';
      this.lit = false;
      this.channel = new MessageChannel();
      this.channel.port1.onmessage = () => {
        const resume = this.yielded;
        this.yielded = null;
        if (resume) resume();
      };
    }

    open(width, height) {
      this.ctx = canvas.getContext('2d', {alpha: false});
      if (!this.ctx) return 1;
      this.picture = document.createElement('canvas');
      this.picture.width = width;
      this.picture.height = height;
      this.pictureCtx = this.picture.getContext('2d', {alpha: false});
      this.step = document.createElement('canvas');
      this.stepCtx = this.step.getContext('2d', {alpha: false});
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
      this.drawnAt = '';
      this.resized = true;
      this.wakeUp();
    }

    outputSize() {
      return [canvas.width, canvas.height];
    }

    // Rows top to top + rows - 1 of the picture, of which columns x0 to x1
    // changed.
    putRows(rgba, width, top, rows, x0, x1) {
      const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
      this.pictureCtx.putImageData(new ImageData(pixels, width, rows), 0, top, x0, 0, x1 - x0 + 1, rows);
      // The first picture counts once something is lit in it.
      for (let i = 0; !this.lit && i < pixels.length; i += 4)
        this.lit = (pixels[i] | pixels[i + 1] | pixels[i + 2]) !== 0;
    }

    // The picture into its rectangle: by nearest neighbour, or smoothed
    // (`smooth`) after a step by whole factors to step_w x step_h.
    draw(x, y, w, h, stepW, stepH, smooth) {
      const at = [x, y, w, h].join();
      if (at !== this.drawnAt) {
        this.ctx.fillStyle = '#000';
        this.ctx.fillRect(0, 0, canvas.width, canvas.height);
        this.drawnAt = at;
      }
      let source = this.picture;
      if (stepW > 0) {
        if (this.step.width !== stepW || this.step.height !== stepH) {
          this.step.width = stepW;
          this.step.height = stepH;
        }
        this.stepCtx.imageSmoothingEnabled = false;
        this.stepCtx.drawImage(this.picture, 0, 0, stepW, stepH);
        source = this.step;
      }
      this.ctx.imageSmoothingEnabled = smooth;
      if (smooth) this.ctx.imageSmoothingQuality = 'low';
      this.ctx.drawImage(source, x, y, w, h);
      if (run.firstPictureMs === null && this.lit) run.firstPictureMs = performance.now();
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
    wait(ms, pause) {
      if (this.keys.length > 0 || this.resized || this.closed) return Promise.resolve();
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
        if (ms >= 0) timer = setTimeout(this.wake, Math.ceil(ms));
      });
    }

    wakeUp() {
      if (this.wake) this.wake();
    }

    // The page's turn while the program draws flat out: a message to itself
    // comes back after the events and the painting that wait.
    yieldToPage() {
      return new Promise((resolve) => {
        this.yielded = resolve;
        this.channel.port2.postMessage(0);
      });
    }

    close() {
      this.closed = true;
      this.wakeUp();
    }
  }

  let device = null;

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

  function offerTrace(module) {
    traceLink.hidden = true;
    if (traceLink.href.startsWith('blob:')) URL.revokeObjectURL(traceLink.href);
    try {
      const log = module.FS.readFile(TRACE_FILE);
      traceLink.href = URL.createObjectURL(new Blob([log], {type: 'text/plain'}));
      traceLink.hidden = false;
    } catch (error) {
      run.output.push('noctavel: the call log could not be read: ' + error);
    }
  }

  // The end of a run with `status`; `why` says what the page saw when the
  // program itself could not say it (it did not load, or stopped).
  function finish(status, module, trace, why) {
    if (run.state === 'ended') return;
    if (device) device.close();
    device = null;
    run.state = 'ended';
    run.endedMs = performance.now();
    run.status = status;
    if (trace) offerTrace(module);
    const lines = [{text: 'It ended with status ' + status + ': ' + (why || meaning(status, run.output)) + '.'}];
    if (run.output.length > 0) lines.push({pre: true, text: run.output.join('\n')});
    show('NOCTAVEL has ended', lines, false);
    defaultsLink.hidden = status !== 2;
    againButton.hidden = false;
    panelActions.hidden = false;
    againButton.focus();
  }

  function start() {
    const address = readAddress(location.search);
    run.state = 'loading';
    run.pauses = 0;
    run.startedMs = null;
    run.firstPictureMs = null;
    run.endedMs = null;
    run.status = null;
    run.output = [];
    run.stdout = [];
    run.stderr = [];
    panelActions.hidden = true;
    traceLink.hidden = true;
    show('NOCTAVEL', [{text: 'Loading…'}], true);
    if (address.error) {
      run.state = 'ended';
      show('NOCTAVEL did not start', [{pre: true, text: address.error}], false);
      againButton.hidden = true;
      defaultsLink.hidden = false;
      panelActions.hidden = false;
      run.stderr.push(address.error);
      run.output.push(address.error);
      return;
    }
    device = new Device();
    const module = {
      noctavelDevice: device,
      print: (text) => {
        run.stdout.push(text);
        run.output.push(text);
      },
      printErr: (text) => {
        run.stderr.push(text);
        run.output.push(text);
      },
      preRun: [() => Object.assign(module.ENV, address.env)],
      onRuntimeInitialized: () => {
        run.state = 'running';
        run.startedMs = performance.now();
        panel.hidden = true;
      },
      onExit: (status) => finish(status, module, address.trace),
      onAbort: (what) => {
        run.output.push('noctavel: the program stopped: ' + what);
        finish(134, module, false, 'the program stopped');
      },
    };
    createNoctavel(module).catch((error) => {
      if (run.state === 'ended') return;
      run.output.push('noctavel: the program could not be loaded: ' + error);
      finish(127, module, false, 'the program could not be loaded');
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
  canvas.addEventListener('dblclick', toggleFullScreen);
  new ResizeObserver(() => {
    if (device) device.fit();
  }).observe(canvas);
  againButton.addEventListener('click', start);

  start();
})();
