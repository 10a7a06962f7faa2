// The web build in a real browser, one case a run:
//   node browser_test.mjs CASE [--browser chromium|firefox] --source DIR --build DIR
// CASE "setup" makes the web build in BUILD/web and installs the pinned
// node modules in BUILD/web-test; every other case opens the page in
// Debian's Chromium (the default) or Firefox and compares what it does with
// the native program on the headless display. Exits 0 when the case passes, 77 (skipped, with the
// reason) when it cannot run here, 1 when it fails.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import zlib from 'node:zlib';

import * as h from './harness.mjs';

// Time enough for a tap to be told from the first half of a double tap.
const DOUBLE_TAP_WAIT = 600;

// A run through every screen, one space a screen, that ends at the farewell
// screen: the scatter's pause first on the adapters that have it.
const THROUGH = '20 space 20 space 20 space 20 space 20 space 20 space space';

const cases = {
  async setup(dirs, source) {
    const found = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
    if (!found('emcmake')) throw new h.Skip('emscripten is not installed (tools/setup --test installs it)');
    if (!found('npm')) throw new h.Skip('npm is not installed (tools/setup --test installs it)');
    assert.equal(await h.run(path.join(source, 'tools/web'), ['--build-dir', dirs.web]), 0,
                 'tools/web failed');
    const lock = path.join(source, 'tests/web/package-lock.json');
    const installed = path.join(dirs.modules, 'package-lock.json');
    const same = fs.existsSync(installed) &&
        fs.readFileSync(installed, 'utf8') === fs.readFileSync(lock, 'utf8') &&
        fs.existsSync(path.join(dirs.modules, 'node_modules/playwright-core'));
    if (same) return;
    fs.mkdirSync(dirs.modules, {recursive: true});
    for (const file of ['package.json', 'package-lock.json'])
      fs.copyFileSync(path.join(source, 'tests/web', file), path.join(dirs.modules, file));
    // Playwright downloads no browser: the tests use Debian's Chromium and Firefox.
    const env = {...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1'};
    assert.equal(await h.run('npm', ['ci', '--no-audit', '--no-fund'], {cwd: dirs.modules, env}), 0,
                 'npm ci failed');
  },

  // The page loads and the first picture appears: the frame's white title
  // and border on black.
  async firstPicture(dirs) {
    await withPage(dirs, {}, async ({page, url}) => {
      await page.goto(url);
      const run = await h.waitForRun(page, (r) => r.firstPictureMs !== null || r.state === 'ended');
      assert.notEqual(run.state, 'ended', `the program ended: ${run.output.join('\n')}`);
      const shot = h.readPng(dirs, await page.screenshot());
      let lit = 0;
      for (let i = 0; i < shot.data.length; i += 4) if (shot.data[i] + shot.data[i + 1] + shot.data[i + 2] > 0) lit += 1;
      assert.ok(lit > 1000, `only ${lit} pixels are lit in the first picture`);
      console.log(`first picture ${run.firstPictureMs.toFixed(0)} ms after the page was opened`);
    });
  },

  // The page at the scatter's pause equals the native snapshot of that
  // pause, pixel for pixel, enlarged by whole factors into its rectangle,
  // the rest black; drawn again so when the page changes its size there,
  // also when the size changed while the page was hidden (the size is
  // taken when the page is shown, and the pause goes on).
  async snapshot(dirs) {
    const native = h.runNative(dirs, {NOCTAVEL_SNAPSHOTS: 'shots', NOCTAVEL_KEYS: 'esc'});
    const reference = h.readPng(dirs, native.file('shots/0001.png'));
    native.remove();
    const pages = [
      {scale: 'nearest', sizes: [{width: 1280, height: 960, dest: [0, 0, 1280, 960]},
                                 {width: 1600, height: 960, dest: [160, 0, 1280, 960]},
                                 {width: 1280, height: 1100, dest: [0, 70, 1280, 960], hidden: true}]},
      {scale: 'integer', sizes: [{width: 1400, height: 1000, dest: [60, 20, 1280, 960]}]},
      {scale: 'sharp', sizes: [{width: 1400, height: 960, dest: [60, 0, 1280, 960]}]},
    ];
    for (const {scale, sizes} of pages) {
      await withPage(dirs, sizes[0], async ({page, url}) => {
        await page.addInitScript(VISIBILITY);
        await page.goto(`${url}?speed=max&scale=${scale}`);
        await h.waitForRun(page, (r) => r.state === 'pause');
        for (const size of sizes) {
          if (size.hidden) await page.evaluate(() => window.setHidden(true));
          await page.setViewportSize({width: size.width, height: size.height});
          if (size.hidden) {
            await page.waitForTimeout(300);
            await page.evaluate(() => window.setHidden(false));
          }
          let wrong = '';
          for (let tries = 0; tries < 50; ++tries) {
            wrong = differences(h.readPng(dirs, await page.screenshot()), reference, size.dest);
            if (!wrong) break;
            await page.waitForTimeout(100);
          }
          assert.equal(wrong, '', `${scale} at ${size.width} x ${size.height}`);
        }
        assert.equal(await page.evaluate(() => window.noctavel.state), 'pause');
      });
    }
  },

  // The palette screen's changes show on the bars already drawn, whose rows
  // the program does not draw again; under ?calm=1 at most 3 times a second,
  // the page as responsive as without.
  async palette(dirs) {
    const startColours = new Set();
    for (const calm of ['0', '1']) {
      await withPage(dirs, {width: 640, height: 480}, async ({page, url}) => {
        await page.goto(`${url}?speed=max&scale=nearest&calm=${calm}`);
        await h.waitForRun(page, (r) => r.state === 'pause');
        for (const key of ['Space', 'Space', 'Space']) await page.keyboard.press(key);
        await page.waitForTimeout(300);
        const pictures = [];
        const started = Date.now();
        while (Date.now() - started < 2000) pictures.push((await page.screenshot()).toString('base64'));
        const seconds = (Date.now() - started) / 1000;
        const changes = pictures.filter((p, i) => i > 0 && p !== pictures[i - 1]).length;
        const colours = new Set();
        for (const picture of pictures) {
          const {data} = h.readPng(dirs, Buffer.from(picture, 'base64'));
          for (let i = 0; i < data.length; i += 4) colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
        }
        await page.keyboard.press('Escape');
        await h.waitForRun(page, (r) => r.state === 'ended');
        // The page takes its turns while the program draws, pictures held
        // back or not: it paints, and a screenshot is had, many times a second.
        assert.ok(pictures.length >= 5, `calm=${calm}: ${pictures.length} screenshots in ${seconds} s`);
        if (calm === '0') {
          for (const c of colours) startColours.add(c);
          assert.ok(changes >= 2, `the palette screen showed ${changes} changes in ${seconds} s`);
        } else {
          assert.ok(changes >= 1 && changes <= Math.ceil(3 * seconds) + 1,
                    `calm: ${changes} changes in ${seconds.toFixed(1)} s`);
        }
        console.log(`calm=${calm}: ${pictures.length} screenshots, ${changes} changes, ${colours.size} colours`);
      });
    }
    // Bars in a VGA's 16 start colours, then in colours that only changed
    // entries show.
    assert.ok(startColours.size > 16, `only ${startColours.size} colours shown`);
  },

  // With the same key script, the web run's call log is the native one,
  // line for line, downloaded from the page.
  callLogVga: (dirs) => sameCallLog(dirs, {adapter: 'vga', keys: THROUGH}),
  callLogEga: (dirs) => sameCallLog(dirs, {adapter: 'ega', keys: THROUGH}),
  // The script used up at the bars: ESC is typed, as natively.
  callLogCga: (dirs) => sameCallLog(dirs, {adapter: 'cga', keys: '20 space 20 space 20'}),
  // The choice of the show read from the address as natively: the screens
  // named, shuffled by the seed, the random pictures from that seed.
  callLogChoice: (dirs) => sameCallLog(dirs, {adapter: 'vga', screens: 'polygons,bars,arcs,farewell',
                                              shuffle: '1', seed: '7', keys: '20 space 20 space 20 space space'}),

  // Keys typed into the page reach the program with the PC's codes: at the
  // scatter's pause (the one screen that waits for its key) a space moves on,
  // and each key then ends the screen that runs, its code read by the pause.
  // The page says how the run ended, and runs it again.
  async keys(dirs) {
    const scenarios = [
      {
        presses: ['Space', 'F5', 'a', 'Enter', 'Shift+Tab', 'ArrowUp', 'Escape'],
        codes: [32, 0, 63, 97, 13, 0, 15, 0, 72, 27],
        status: 1,
        meaning: 'ESC at the end of a screen',
      },
      // Full screen by a double click and F11 again, which the program
      // never sees.
      {fullScreen: true, presses: ['Escape'], codes: [27], status: 1, meaning: 'ESC at the end of a screen'},
      {presses: ['Space', 'Control+c'], codes: [32], status: 130, meaning: 'Ctrl+C'},
      // Eight spaces typed in one go at the pause, kept for the program as
      // its type-ahead buffer keeps them: the pause and every screen end.
      {burst: 8, presses: [], codes: Array(8).fill(32), status: 0,
       meaning: 'the run ended at the farewell screen'},
    ];
    for (const scenario of scenarios) {
      await withPage(dirs, {}, async ({page, url, download}) => {
        await page.goto(`${url}?speed=max&trace=1`);
        await h.waitForRun(page, (r) => r.state === 'pause');
        if (scenario.fullScreen) {
          await page.dblclick('#screen');
          await page.waitForFunction(() => document.fullscreenElement !== null);
          await page.keyboard.press('F11');
          await page.waitForFunction(() => document.fullscreenElement === null);
          assert.equal(await page.evaluate(() => window.noctavel.state), 'pause');
        }
        for (const key of scenario.presses) await page.keyboard.press(key);
        if (scenario.burst) {
          await page.evaluate((n) => {
            for (let i = 0; i < n; ++i) document.dispatchEvent(new KeyboardEvent('keydown', {key: ' '}));
          }, scenario.burst);
        }
        const run = await h.waitForRun(page, (r) => r.state === 'ended');
        assert.equal(run.status, scenario.status, run.output.join('\n'));
        await page.getByText(`status ${scenario.status}: ${scenario.meaning}`).waitFor();
        // Only a malformed setting offers the run with no settings.
        assert.deepEqual(await offered(page), {again: true, defaults: false});
        const log = await downloadLog({page, download});
        const got = log.split('\n').filter((l) => l.startsWith('getch() = ')).map((l) => Number(l.slice(10)));
        assert.deepEqual(got, scenario.codes, scenario.presses.join(' '));
        await page.getByRole('button', {name: 'Run again'}).click();
        await h.waitForRun(page, (r) => r.state === 'pause' && r.pauses === 1);
      });
    }
  },

  // Waiting at a pause costs the page's renderer next to nothing; drawing
  // flat out it costs a good part of a core, which shows that the
  // measurement sees the page. The pause is measured once the service
  // worker has kept the page's files (a first load's work, once).
  async pauseCpu(dirs) {
    await withPage(dirs, {}, async ({page, url, rendererShare: measure}) => {
      await page.goto(`${url}?speed=max`);
      await h.waitForRun(page, (r) => r.state === 'pause');
      await page.evaluate(() => navigator.serviceWorker.ready);
      await page.waitForTimeout(1000);
      const paused = await measure(3);
      await page.keyboard.press('Space');
      await page.keyboard.press('Space');  // past the saucer, to the random bars
      await page.waitForTimeout(500);
      const busy = await measure(2);
      console.log(`renderer: ${(paused * 100).toFixed(2)} % of a core at a pause, ` +
                  `${(busy * 100).toFixed(1)} % drawing the bars flat out`);
      assert.ok(paused < 0.02, `${(paused * 100).toFixed(2)} % of a core at a pause`);
      assert.ok(busy > 10 * paused, `drawing costs ${(busy * 100).toFixed(1)} %, no more than at a pause`);
    });
  },

  // A malformed setting in the address gives the native message and status,
  // its value read as the bytes that the address spells in UTF-8, never by
  // their low bytes (Ŷŧš is no "vga", ı no "1", ĵ no "5"); what only the
  // page reads, and what no environment could hold, is refused before the
  // program starts.
  async malformed(dirs) {
    const settings = [
      {query: 'speed=fast', env: {NOCTAVEL_SPEED: 'fast'}},
      {query: 'advance=-1', env: {NOCTAVEL_ADVANCE: '-1'}},
      {query: 'calm=yes', env: {NOCTAVEL_CALM: 'yes'}},
      {query: 'loop=2', env: {NOCTAVEL_LOOP: '2'}},
      {query: 'scale=big', env: {NOCTAVEL_SCALE: 'big'}},
      {query: 'keys=space+5x', env: {NOCTAVEL_KEYS: 'space 5x'}},
      {query: 'adapter=%1B%5B2J', env: {NOCTAVEL_ADAPTER: '\x1b[2J'}},
      {query: 'adapter=%C5%B6%C5%A7%C5%A1', env: {NOCTAVEL_ADAPTER: 'Ŷŧš'}},
      {query: 'calm=\u0131', env: {NOCTAVEL_CALM: '\u0131'}},
      {query: 'advance=%C4%B5', env: {NOCTAVEL_ADVANCE: '\u0135'}},
      {query: 'speed=max%E2%80%AE', env: {NOCTAVEL_SPEED: 'max\u202e'}},
      {query: 'scale=sharp&scale=%F0%9F%98%80', env: {NOCTAVEL_SCALE: '\u{1f600}'}},
      {query: 'screens=bars,saucers', env: {NOCTAVEL_SCREENS: 'bars,saucers'}},
      {query: 'screens=-scatter,-saucer,-bars,-palette,-arcs,-circles,-polygons,-farewell',
       env: {NOCTAVEL_SCREENS: '-scatter,-saucer,-bars,-palette,-arcs,-circles,-polygons,-farewell'}},
      {query: 'shuffle=%C4%B1', env: {NOCTAVEL_SHUFFLE: '\u0131'}},
      {query: 'seed=4294967296', env: {NOCTAVEL_SEED: '4294967296'}},
    ];
    const pageOnly = [
      {query: 'snapshots=shots', message: 'noctavel: snapshots: the web build writes no snapshots (it has no libpng)'},
      {query: 'trace=yes', message: 'noctavel: trace: must be 1 or 0, not "yes"'},
      {query: 'embed=%C4%B1', message: 'noctavel: embed: must be 1 or 0, not "\u0131"'},
      {query: 'adapter=vga%00junk', message: 'noctavel: adapter: a value cannot hold a NUL byte: "vga\\x00junk"'},
      // Bytes that are no UTF-8 are shown as the native messages show them.
      {query: 'calm=%FF', message: 'noctavel: NOCTAVEL_CALM: must be 1 or 0, not "\\xFF"', status: 2},
      {query: 'adaptor=ega', message: 'noctavel: the address names no setting "adaptor"; the settings are adapter, advance, calm, display, embed, keys, loop, scale, screens, seed, shuffle, speed, trace'},
      {query: 'fullscreen=0', message: 'noctavel: the address names no setting "fullscreen"; the settings are adapter, advance, calm, display, embed, keys, loop, scale, screens, seed, shuffle, speed, trace'},
    ];
    await withPage(dirs, {}, async ({page, url}) => {
      for (const setting of settings) {
        const native = h.runNative(dirs, setting.env);
        native.remove();
        await page.goto(`${url}?${setting.query}`);
        const run = await h.waitForRun(page, (r) => r.state === 'ended');
        assert.equal(run.status, native.status, setting.query);
        assert.deepEqual(run.stderr, native.stderr.split('\n').filter((l) => l), setting.query);
        assert.deepEqual(run.stdout, native.stdout.split('\n').filter((l) => l), setting.query);
        await page.getByText(native.stderr.split('\n')[0], {exact: false}).first().waitFor();
        assert.deepEqual(await offered(page), {again: true, defaults: native.status === 2}, setting.query);
      }
      for (const setting of pageOnly) {
        await page.goto(`${url}?${setting.query}`);
        const run = await h.waitForRun(page, (r) => r.state === 'ended');
        assert.deepEqual(run.stderr, [setting.message], setting.query);
        assert.equal(run.status, setting.status ?? null, setting.query);
        await page.getByText(setting.message).first().waitFor();
        // Refused, the address cannot be run again as it stands.
        assert.deepEqual(await offered(page), {again: setting.status !== undefined, defaults: true},
                         setting.query);
      }
    });
  },
};


// The pointers that the browsers here can be given: Chromium a touch screen
// (Playwright's taps, and touches held or moved through the DevTools
// protocol) and a mouse, Firefox a mouse.
const POINTERS = {
  touch: {
    browsers: ['chromium'],
    tap: (page, x, y) => page.touchscreen.tap(x, y),
    async press(page, x, y, ms, dx = 0) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x, y}]});
      for (let step = 1; dx && step <= 5; ++step)
        await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: [{x: x + dx * step / 5, y}]});
      await page.waitForTimeout(ms);
      await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
      await cdp.detach();
    },
    async doubleTap(page, x, y) {
      const cdp = await page.context().newCDPSession(page);
      for (let i = 0; i < 2; ++i) {
        await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x, y}]});
        await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
      }
      await cdp.detach();
    },
    button: (locator) => locator.tap(),
  },
  mouse: {
    browsers: ['chromium', 'firefox'],
    tap: (page, x, y) => page.mouse.click(x, y),
    async press(page, x, y, ms, dx = 0) {
      await page.mouse.move(x, y);
      await page.mouse.down();
      if (dx) await page.mouse.move(x + dx, y, {steps: 5});
      await page.waitForTimeout(ms);
      await page.mouse.up();
    },
    doubleTap: (page, x, y) => page.mouse.dblclick(x, y),
    button: (locator) => locator.click(),
  },
};

// Waits until the page has drawn no picture for half a second (a pause,
// with a deadline or without); the pictures drawn by then.
async function still(page) {
  let pictures = -1;
  for (;;) {
    const now = await page.evaluate(() => window.noctavel.pictures);
    if (now === pictures) return now;
    pictures = now;
    await page.waitForTimeout(500);
  }
}

// The codes that the call log's getch calls returned.
const getchCodes = (log) => log.split('\n').filter((l) => l.startsWith('getch() = ')).map((l) => Number(l.slice(10)));

// Replaces document.hidden and visibilityState by what the test sets with
// window.setHidden(), which tells the page as the browser would: a headless
// browser never hides a page.
const VISIBILITY = () => {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', {configurable: true, get: () => hidden});
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });
  window.setHidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };
};

Object.assign(cases, {
  // By touch, and by a mouse with the same gestures: a tap is a space (at the
  // scatter's pause the next screen, on each screen its end, at the farewell
  // screen the end), a press held for a second is ESC; a swipe, and a double
  // tap (full screen), are no key. The end panel's button works the same
  // way. On a touch screen the first run says so, and the hint fades.
  async touch(dirs) {
    for (const [kind, pointer] of Object.entries(POINTERS)) {
      if (!pointer.browsers.includes(dirs.browser)) continue;
      await withPage(dirs, {hasTouch: kind === 'touch'}, async ({page, url, download}) => {
        const [x, y] = [640, 480];
        const hint = page.locator('#touch-hint');
        await page.goto(`${url}?speed=max&trace=1`);
        await h.waitForRun(page, (r) => r.state === 'pause');
        assert.equal(await hint.isVisible(), kind === 'touch', `${kind}: the touch hint`);
        if (kind === 'touch') await page.getByText('Hold a second: ESC').waitFor();

        await pointer.press(page, x, y, 300, 150);  // a swipe
        await page.waitForTimeout(DOUBLE_TAP_WAIT);
        let run = await page.evaluate(() => window.noctavel);
        assert.deepEqual([run.state, run.pauses], ['pause', 1], `${kind}: a swipe moved on`);

        await pointer.doubleTap(page, x, y);
        await page.waitForFunction(() => document.fullscreenElement !== null);
        await pointer.doubleTap(page, x, y);
        await page.waitForFunction(() => document.fullscreenElement === null);
        await page.waitForTimeout(DOUBLE_TAP_WAIT);
        // Full screen and back may change the page's size, and each change
        // draws the picture again and waits anew: the pause goes on.
        run = await page.evaluate(() => window.noctavel);
        assert.equal(run.state, 'pause', `${kind}: a double tap moved on`);
        const pauses = run.pauses;

        // The scatter's pause and the six animated screens, then the
        // farewell screen, which waits for its key.
        for (let screen = 0; screen < 7; ++screen) {
          await pointer.tap(page, x, y);
          await page.waitForTimeout(DOUBLE_TAP_WAIT);
        }
        await page.waitForFunction((n) => window.noctavel.state === 'pause' && window.noctavel.pauses > n,
                                   pauses);
        assert.equal(await hint.isVisible(), false, `${kind}: the touch hint has not faded`);
        await pointer.tap(page, x, y);
        run = await h.waitForRun(page, (r) => r.state === 'ended');
        assert.equal(run.status, 0, run.output.join('\n'));
        await page.getByText('status 0: the run ended at the farewell screen').waitFor();
        const log = await downloadLog({page, download});
        assert.deepEqual(getchCodes(log), Array(8).fill(32), `${kind}: the keys read`);

        await pointer.button(page.getByRole('button', {name: 'Run again'}));
        await h.waitForRun(page, (r) => r.state === 'pause' && r.pauses === 1);
        assert.equal(await hint.isVisible(), false, `${kind}: the touch hint came back`);
        await pointer.press(page, x, y, 1100);
        run = await h.waitForRun(page, (r) => r.state === 'ended');
        assert.equal(run.status, 1, run.output.join('\n'));
        await page.getByText('status 1: ESC at the end of a screen').waitFor();
        assert.deepEqual(getchCodes(await downloadLog({page, download})), [27], `${kind}: a long press`);
        console.log(`${kind}: taps, a long press, a swipe and double taps as they should`);
      });
    }
  },

  // Hidden at full speed, the page holds the program: next to no processor
  // time, no picture; shown again it goes on where it left off, its clock
  // stopped meanwhile (the advance's time on a screen, not the time away),
  // and the run is the native one, call for call.
  async hidden(dirs) {
    await withPage(dirs, {}, async ({page, url, rendererShare: cpu}) => {
      await page.addInitScript(VISIBILITY);
      await page.goto(`${url}?speed=max`);
      await h.waitForRun(page, (r) => r.state === 'pause');
      await page.keyboard.press('Space');
      await page.keyboard.press('Space');  // past the saucer, to the random bars
      await page.waitForTimeout(500);
      const busy = await cpu(2);
      await page.evaluate(() => window.setHidden(true));
      await page.waitForTimeout(300);
      const pictures = await page.evaluate(() => window.noctavel.pictures);
      const hidden = await cpu(3);
      assert.equal(await page.evaluate(() => window.noctavel.pictures), pictures, 'pictures drawn while hidden');
      await page.evaluate(() => window.setHidden(false));
      await page.waitForTimeout(500);
      const shown = await cpu(2);
      const run = await page.evaluate(() => window.noctavel);
      assert.ok(run.pictures > pictures, 'no picture drawn once shown again');
      console.log(`renderer: ${(busy * 100).toFixed(1)} % of a core drawing, ${(hidden * 100).toFixed(2)} % hidden, ` +
                  `${(shown * 100).toFixed(1)} % shown again`);
      assert.ok(hidden < 0.02, `${(hidden * 100).toFixed(2)} % of a core while hidden`);
      assert.ok(shown > 10 * hidden, `${(shown * 100).toFixed(1)} % of a core once shown again`);
    });
    // The advance types its space 3 s into the scatter's pause, of the
    // program's time: about 1 s before the page is hidden for 4 s, then
    // shown a moment and hidden for 4 s again, and 1.5 s after. A wait with
    // a deadline is no pause: the pause is told by the pictures, which stop.
    await withPage(dirs, {}, async ({page, url}) => {
      await page.addInitScript(VISIBILITY);
      await page.goto(`${url}?speed=max&advance=3`);
      const pictures = await still(page);
      await page.waitForTimeout(400);
      for (const shown of [200, 1000]) {
        await page.evaluate(() => window.setHidden(true));
        await page.waitForTimeout(4000);
        await page.evaluate(() => window.setHidden(false));
        await page.waitForTimeout(shown);
      }
      assert.equal(await page.evaluate(() => window.noctavel.pictures), pictures,
                   'the advance counted the time hidden');
      await page.waitForFunction((n) => window.noctavel.pictures > n, pictures, {timeout: 5000});
    });
    // Hidden twice while the keys play, the run is the native one.
    const keys = '20 space 20 space 20 space 20 space 20 space 20 space space';
    await sameCallLog(dirs, {adapter: 'vga', keys}, async (page) => {
      await page.addInitScript(VISIBILITY);
    }, async (page) => {
      for (let i = 0; i < 2; ++i) {
        await page.waitForTimeout(100);
        await page.evaluate(() => window.setHidden(true));
        await page.waitForTimeout(300);
        await page.evaluate(() => window.setHidden(false));
      }
    });
  },

  // An unattended show (?advance=N&loop=1) keeps the screen awake where the
  // browser has the Screen Wake Lock API, takes the lock again when the page
  // is shown again after the browser let it go, and lets it go at the end;
  // where the API is missing or refuses, nothing is said. Nothing else asks.
  async wakeLock(dirs) {
    // Every lock the page asks for, kept for the test to look at.
    const RECORD = () => {
      window.sentinels = [];
      if (!navigator.wakeLock) return;
      const request = navigator.wakeLock.request.bind(navigator.wakeLock);
      navigator.wakeLock.request = async (type) => {
        const sentinel = await request(type);
        window.sentinels.push(sentinel);
        return sentinel;
      };
    };
    // Under #missing the browser has no Screen Wake Lock API, under #refusing
    // it refuses every lock.
    const WITHOUT = () => {
      if (location.hash === '#missing')
        Object.defineProperty(Navigator.prototype, 'wakeLock', {configurable: true, get: () => undefined});
      if (location.hash === '#refusing' && navigator.wakeLock)
        navigator.wakeLock.request = () => Promise.reject(new DOMException('no', 'NotAllowedError'));
    };
    const locking = await withPage(dirs, {}, async ({page, url}) => {
      await page.addInitScript(VISIBILITY);
      await page.addInitScript(RECORD);
      await page.goto(`${url}?speed=max&advance=5&loop=1`);
      await h.waitForRun(page, (r) => r.firstPictureMs !== null);
      if (!(await page.evaluate(() => 'wakeLock' in navigator))) return false;
      await h.waitForRun(page, (r) => r.wakeLock === 'held');
      assert.deepEqual(await page.evaluate(() => window.sentinels.map((s) => s.released)), [false]);
      // Hidden and shown with the lock kept, the page asks for no second one.
      await page.evaluate(() => window.setHidden(true));
      await page.evaluate(() => window.setHidden(false));
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.sentinels.map((s) => s.released)), [false],
                       'a second lock over the one held');
      // Hidden, the browser lets the lock go; shown, the page takes another.
      await page.evaluate(() => {
        window.setHidden(true);
        window.sentinels[0].release();
      });
      await h.waitForRun(page, (r) => r.wakeLock === 'released');
      await page.evaluate(() => window.setHidden(false));
      await h.waitForRun(page, (r) => r.wakeLock === 'held');
      assert.deepEqual(await page.evaluate(() => window.sentinels.map((s) => s.released)), [true, false]);
      await page.keyboard.press('Escape');
      const run = await h.waitForRun(page, (r) => r.state === 'ended');
      assert.equal(run.status, 1);
      assert.deepEqual(await page.evaluate(() => window.sentinels.map((s) => s.released)), [true, true]);
      return true;
    });
    console.log(locking ? 'the wake lock was held' : `${dirs.browser} has no Screen Wake Lock API here`);
    const quiet = [
      {query: 'speed=max', state: 'none'},
      {query: 'speed=max&advance=5', state: 'none'},
      {query: 'speed=max&loop=1', state: 'none'},
      {query: 'speed=max&advance=0&loop=1', state: 'none'},
      {query: 'speed=max&advance=5&loop=1#missing', state: 'unavailable'},
      ...(locking ? [{query: 'speed=max&advance=5&loop=1#refusing', state: 'refused'}] : []),
    ];
    await withPage(dirs, {}, async ({page, url}) => {
      await page.addInitScript(WITHOUT);
      for (const {query, state} of quiet) {
        await page.goto('about:blank');  // the fragment alone would not load the page again
        await page.goto(`${url}?${query}`);
        await h.waitForRun(page, (r) => r.firstPictureMs !== null);
        await page.waitForTimeout(300);
        const run = await page.evaluate(() => window.noctavel);
        assert.equal(run.wakeLock, state, query);
        assert.deepEqual(run.output, [], query);
        assert.equal(await page.locator('#panel').isVisible(), false, query);
      }
    });
  },

  // ?embed=1 shows the picture alone: no text at any time (the loading
  // panel, the first run's touch hint), the picture as the native one; the
  // end still says how the run ended. The README's iframe line runs it in
  // a frame, the screen kept awake there too where the browser can.
  async embed(dirs) {
    const native = h.runNative(dirs, {NOCTAVEL_SNAPSHOTS: 'shots', NOCTAVEL_KEYS: 'esc'});
    const reference = h.readPng(dirs, native.file('shots/0001.png'));
    native.remove();
    const touch = dirs.browser === 'chromium';
    await withPage(dirs, {width: 1280, height: 960, hasTouch: touch}, async ({page, url}) => {
      // Whether any of the page's texts was ever shown.
      await page.addInitScript(() => {
        window.textShown = [];
        new MutationObserver(() => {
          for (const id of ['panel', 'touch-hint']) {
            const element = document.getElementById(id);
            if (element && !element.hidden && !window.textShown.includes(id)) window.textShown.push(id);
          }
        }).observe(document, {subtree: true, childList: true, attributes: true});
      });
      await page.goto(`${url}?embed=1&speed=max&scale=nearest`);
      await h.waitForRun(page, (r) => r.state === 'pause');
      let wrong = '';
      for (let tries = 0; tries < 50; ++tries) {
        wrong = differences(h.readPng(dirs, await page.screenshot()), reference, [0, 0, 1280, 960]);
        if (!wrong) break;
        await page.waitForTimeout(100);
      }
      assert.equal(wrong, '', 'the embedded picture');
      assert.deepEqual(await page.evaluate(() => window.textShown), [], 'texts shown');
      await page.keyboard.press('Escape');
      await h.waitForRun(page, (r) => r.state === 'ended');
      await page.getByText('status 1: ESC at the end of a screen').waitFor();
    });
    const readme = fs.readFileSync(path.join(dirs.source, 'README.md'), 'utf8');
    const line = readme.split('\n').find((l) => l.includes('<iframe'));
    assert.ok(line && line.includes('https://example.org/noctavel/?embed=1'), `the README's iframe line: ${line}`);
    await withPage(dirs, {}, async ({page, url}) => {
      await page.goto(url + h.HOST_PAGE);
      await page.setContent(`<body style="margin:0">${line.replace('https://example.org/noctavel/', url)}</body>`);
      const frame = page.frameLocator('iframe');
      const inner = page.frames().find((f) => f !== page.mainFrame());
      await inner.waitForFunction(() => window.noctavel && window.noctavel.firstPictureMs !== null);
      const run = await inner.evaluate(() => window.noctavel);
      assert.equal(run.state, 'running');
      if (await inner.evaluate(() => 'wakeLock' in navigator))
        await inner.waitForFunction(() => window.noctavel.wakeLock === 'held');
      assert.equal(await frame.locator('#panel').isVisible(), false);
      console.log(`in the README's frame: wake lock ${await inner.evaluate(() => window.noctavel.wakeLock)}`);
    });
  },

  // A call log that grows with the run (?trace=1&loop=1 at full speed) is
  // kept up to 64 MiB, in whole lines: there the page and the program say
  // that it ends, and the run goes on; the log offered at the end is those
  // lines, the program's own.
  async callLogLimit(dirs) {
    const limit = 64 * 1024 * 1024;
    const native = h.runNative(dirs, {NOCTAVEL_KEYS: 'esc', NOCTAVEL_TRACE: 'trace.log'});
    const scatter = native.file('trace.log').toString('utf8');
    native.remove();
    await withPage(dirs, {}, async ({page, url, download}) => {
      await page.goto(`${url}?speed=max&loop=1&advance=1&trace=1`);
      let run = await h.waitForRun(page, (r) => r.stderr.length > 0 || r.state === 'ended', 300000);
      assert.deepEqual(run.stderr, [
        `noctavel: trace: the page keeps the call log's first 64 MiB (${run.logBytes} bytes): it ends there, and the run goes on`,
        'noctavel: NOCTAVEL_TRACE: cannot write "/noctavel.log": File too large; the log ends here',
      ]);
      const pictures = run.pictures;
      await page.waitForFunction((n) => window.noctavel.pictures > n + 10, pictures);
      await page.keyboard.press('Escape');
      run = await h.waitForRun(page, (r) => r.state === 'ended');
      assert.equal(run.status, 1, run.output.join('\n'));
      const log = await downloadLog({page, download});
      assert.equal(Buffer.byteLength(log), run.logBytes);
      assert.ok(run.logBytes <= limit && run.logBytes > limit - 200, `${run.logBytes} bytes kept`);
      assert.ok(log.endsWith('\n'), 'the log ends inside a line');
      const lines = log.slice(0, -1).split('\n');
      const odd = lines.find((l) => !/^[A-Za-z_][A-Za-z0-9_]*\(.*\)( = .+)?$/.test(l));
      assert.equal(odd, undefined, 'a line that no call wrote');
      // The scatter's course before its pause is the native one.
      const before = scatter.slice(0, scatter.indexOf('getch()'));
      assert.equal(log.slice(0, before.length), before);
      console.log(`${lines.length} lines kept, ${run.logBytes} bytes`);
    });
  },

  // Colours on the canvas are the palette's RGB, pixel for pixel, on
  // pictures of strong colours (the random bars, the palette screen's grid
  // in its changed colours, the polygons), scaled as documented: nearest
  // and integer by the centre's source pixel, sharp by its filter, at a
  // whole factor of 2 and of 1 (the picture itself smoothed) too. Each
  // picture is the one the canvas shows, read from the page while it is
  // held hidden.
  async colours(dirs) {
    const layouts = [
      {scale: 'nearest', width: 1280, height: 960, dest: [0, 0, 1280, 960]},
      {scale: 'nearest', width: 1000, height: 800, dest: [0, 25, 1000, 750]},
      {scale: 'integer', width: 1400, height: 1000, dest: [60, 20, 1280, 960]},
      {scale: 'sharp', width: 1000, height: 750, dest: [0, 0, 1000, 750]},
      {scale: 'sharp', width: 1440, height: 1080, dest: [0, 0, 1440, 1080]},
    ];
    for (const layout of layouts) {
      await withPage(dirs, {width: layout.width, height: layout.height}, async ({page, url}) => {
        await page.addInitScript(VISIBILITY);
        await page.goto(`${url}?speed=max&scale=${layout.scale}`);
        await h.waitForRun(page, (r) => r.state === 'pause');
        await page.keyboard.press('Space');  // the saucer
        const checked = [];
        for (const screen of ['bars', 'palette', 'arcs', 'circles', 'polygons']) {
          await page.keyboard.press('Space');
          await page.waitForTimeout(400);
          if (!['bars', 'palette', 'polygons'].includes(screen)) continue;
          await page.evaluate(() => window.setHidden(true));
          await page.waitForTimeout(200);
          const picture = await page.evaluate(() => window.noctavel.picture());
          const shot = h.readPng(dirs, await page.screenshot());
          const colours = new Set();
          for (let i = 0; i < picture.indices.length; ++i) colours.add(picture.indices[i] & 15);
          assert.ok(colours.size >= 8, `${screen}: only ${colours.size} colours drawn`);
          const wrong = differences(shot, scaledPicture(picture, layout), layout.dest);
          assert.equal(wrong, '', `${layout.scale} at ${layout.width} x ${layout.height}, ${screen}`);
          checked.push(`${screen} (${colours.size} colours)`);
          await page.evaluate(() => window.setHidden(false));
        }
        console.log(`${layout.scale} at ${layout.width} x ${layout.height}: ${checked.join(', ')} alike`);
      });
    }
  },

  // The folder to publish holds the page's files and nothing else, none with
  // a path of the machine that built it in it; beside each its .gz copy
  // (gzip -9, no name or time in it) and, where brotli is installed, its .br
  // copy, each the file's bytes again once decompressed; the icon the
  // desktops'; the service worker keyed by the build's files; the README's
  // sizes true.
  async site(dirs, source) {
    if (!fs.existsSync(path.join(dirs.site, 'noctavel.wasm')))
      throw new h.Skip(`no web build in ${dirs.site} (the setup test, WebBrowser.Setup, makes it)`);
    const pageFiles = ['icon.svg', 'index.html', 'noctavel.js', 'noctavel.wasm', 'noctavel.webmanifest',
                       'page.js', 'sw.js', 'triplex.jhf.README'];
    const brotli = spawnSync('sh', ['-c', 'command -v brotli']).status === 0;
    const expected = pageFiles.flatMap((f) => [f, `${f}.gz`, ...(brotli ? [`${f}.br`] : [])]).sort();
    assert.deepEqual(fs.readdirSync(dirs.site).sort(), expected);
    const machine = [path.resolve(source), path.resolve(dirs.build), os.homedir(), '/usr/share/emscripten',
                     '/usr/lib/emscripten', os.tmpdir() + '/'];
    let sizes = {bytes: 0, gzip: 0, brotli: 0};
    for (const name of pageFiles) {
      const file = path.join(dirs.site, name);
      assert.ok(fs.statSync(file).isFile(), name);
      const data = fs.readFileSync(file);
      for (const where of machine)
        assert.ok(!data.includes(where), `${name} holds ${where}`);
      const gz = fs.readFileSync(`${file}.gz`);
      assert.ok(zlib.gunzipSync(gz).equals(data), `${name}.gz`);
      assert.equal(gz.readUInt32LE(4), 0, `${name}.gz holds a time`);
      assert.equal(gz[3] & 0x08, 0, `${name}.gz holds a name`);
      assert.equal(gz[8], 2, `${name}.gz is not gzip -9`);  // XFL: the slowest, best compression
      sizes.bytes += data.length;
      sizes.gzip += gz.length;
      if (brotli) {
        const br = fs.readFileSync(`${file}.br`);
        assert.ok(zlib.brotliDecompressSync(br).equals(data), `${name}.br`);
        sizes.brotli += br.length;
      }
    }
    // The icon is the desktops' own, as the native build draws it.
    const desktops = path.join(dirs.build, 'icons/scalable/apps/noctavel.svg');
    if (fs.existsSync(desktops))
      assert.ok(fs.readFileSync(desktops).equals(fs.readFileSync(path.join(dirs.site, 'icon.svg'))), 'the icon');
    // The key: the SHA-256 of each file's name and SHA-256, a line each.
    const sw = fs.readFileSync(path.join(dirs.site, 'sw.js'), 'utf8');
    const keyed = ['index.html', 'page.js', 'noctavel.js', 'noctavel.wasm', 'noctavel.webmanifest', 'icon.svg',
                   'triplex.jhf.README'];
    const digest = (data) => crypto.createHash('sha256').update(data).digest('hex');
    const lines = keyed.map((n) => `${n} ${digest(fs.readFileSync(path.join(dirs.site, n)))}\n`).join('');
    assert.ok(sw.includes(`const CACHE = 'noctavel-${digest(lines).slice(0, 16)}';`), 'the key of sw.js');
    assert.ok(sw.includes(`const FILES = [${["'./'", ...keyed.map((n) => `'${n}'`)].join(', ')}];`),
              'the files of sw.js');
    // The README's sizes of the page, within a tenth.
    const readme = fs.readFileSync(path.join(source, 'README.md'), 'utf8');
    const claim = /The\s+page\s+is\s+([\d,]+)\s+bytes,\s+([\d,]+)\s+with\s+gzip\s+-9\s+and\s+([\d,]+)\s+with\s+brotli/
        .exec(readme);
    assert.ok(claim, 'the README gives no sizes of the page');
    const said = claim.slice(1).map((n) => Number(n.replace(/,/g, '')));
    const real = [sizes.bytes, sizes.gzip, brotli ? sizes.brotli : said[2]];
    for (let i = 0; i < 3; ++i)
      assert.ok(Math.abs(said[i] - real[i]) <= 0.1 * real[i], `the README says ${said[i]}, the folder is ${real[i]}`);
    console.log(`site: ${sizes.bytes} bytes, ${sizes.gzip} gzip -9, ${sizes.brotli} brotli`);
  },

  // The page served by a plain static server (Python's, with its own types
  // and no compression) and by `tools/web --serve`, which sends each file's
  // .br or .gz copy to a browser that takes it, with the file's own type:
  // the browser takes them, and the page runs as from any server.
  async servers(dirs) {
    const python = await startServer('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1'],
                                     {cwd: dirs.site}, /port (\d+)/);
    try {
      await runsFrom(dirs, python.url);
    } finally {
      python.stop();
    }
    const tools = await startServer(path.join(dirs.source, 'tools/web'),
                                    ['--serve', '0', '--build-dir', dirs.web], {}, /127\.0\.0\.1:(\d+)/);
    try {
      const sizes = await runsFrom(dirs, tools.url);
      const wasm = sizes.find((r) => r.name.endsWith('noctavel.wasm'));
      assert.ok(wasm.encodedBodySize < wasm.decodedBodySize / 2,
                `noctavel.wasm came as ${wasm.encodedBodySize} of its ${wasm.decodedBodySize} bytes`);
      if (dirs.browser !== 'chromium') return;
      // Each coding as the request takes it; the file's own type.
      const brotli = fs.existsSync(path.join(dirs.site, 'noctavel.wasm.br'));
      const takes = [
        {accept: 'gzip, deflate, br', coding: brotli ? 'br' : 'gzip'},
        {accept: 'gzip', coding: 'gzip'},
        {accept: 'br;q=0, gzip;q=0.5', coding: 'gzip'},
        {accept: '', coding: undefined},
        {accept: 'identity', coding: undefined},
        {accept: 'gzip;q=0', coding: undefined},
      ];
      const types = {'index.html': 'text/html; charset=utf-8', 'page.js': 'text/javascript; charset=utf-8',
                     'noctavel.js': 'text/javascript; charset=utf-8', 'noctavel.wasm': 'application/wasm',
                     'sw.js': 'text/javascript; charset=utf-8', 'icon.svg': 'image/svg+xml',
                     'noctavel.webmanifest': 'application/manifest+json',
                     'triplex.jhf.README': 'text/plain; charset=utf-8'};
      for (const [name, type] of Object.entries(types)) {
        const original = fs.readFileSync(path.join(dirs.site, name));
        for (const {accept, coding} of takes) {
          const answer = await get(`${tools.url}${name}`, {'accept-encoding': accept});
          const what = `${name} for "${accept}"`;
          assert.equal(answer.status, 200, what);
          assert.equal(answer.headers['content-type'], type, what);
          assert.equal(answer.headers['content-encoding'], coding, what);
          assert.equal(answer.headers.vary, 'Accept-Encoding', what);
          assert.ok(decoded(answer.body, coding).equals(original), `${what}: not the file's bytes`);
        }
      }
      assert.ok(decoded((await get(tools.url, {'accept-encoding': 'gzip'})).body, 'gzip')
          .equals(fs.readFileSync(path.join(dirs.site, 'index.html'))), 'the page at /');
      for (const name of ['CMakeCache.txt', '..%2FCMakeCache.txt', '../build.ninja', '../site/index.html',
                          './index.html', '.hidden', 'files/noctavel.drv', 'site/index.html', 'no-such-file.js'])
        assert.equal((await get(tools.url, {}, `/${name}`)).status, 404, name);
    } finally {
      tools.stop();
    }
  },

  // After its first load the page runs offline, from the files that its
  // service worker keeps in a cache named by the build; a new build at the
  // same address replaces them, and runs offline in turn, also where the
  // browser may keep the first build's files for ten minutes (as GitHub
  // Pages lets it).
  async offline(dirs) {
    const key = (folder) => /const CACHE = '([^']+)'/.exec(fs.readFileSync(path.join(folder, 'sw.js'), 'utf8'))[1];
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'noctavel-site-'));
    try {
      // The next build: its page's title changed, its cache key anew.
      fs.cpSync(dirs.site, scratch, {recursive: true});
      const index = path.join(scratch, 'index.html');
      fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('<title>NOCTAVEL</title>',
                                                                     '<title>the next build</title>'));
      const sw = fs.readFileSync(path.join(scratch, 'sw.js'), 'utf8');
      fs.writeFileSync(path.join(scratch, 'sw.js'), sw.replace(key(dirs.site), 'noctavel-0123456789abcdef'));
      for (const name of fs.readdirSync(scratch)) if (/\.(gz|br)$/.test(name)) fs.rmSync(path.join(scratch, name));
      await withPage(dirs, {cacheSeconds: 600}, async (browser) => {
        const {page, url} = browser;
        const cached = () => page.evaluate(async () => (await caches.keys()).sort());
        const runsOffline = async (build) => {
          browser.stopServing();
          await page.reload();
          const run = await h.waitForRun(page, (r) => r.state === 'pause' || r.state === 'ended');
          assert.equal(run.state, 'pause', `${build} offline: ${run.output.join('\n')}`);
          assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
        };
        // Until the page's caches are those named.
        const cachedAs = async (names) => {
          for (let waited = 0; waited < 60000; waited += 100) {
            if (JSON.stringify(await cached()) === JSON.stringify(names)) return;
            await page.waitForTimeout(100);
          }
          assert.deepEqual(await cached(), names);
        };
        await page.goto(`${url}?speed=max`);
        await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
        await cachedAs([key(dirs.site)]);
        await runsOffline('the first build');

        // The same address serves the next build: once shown online, its
        // worker has replaced the first build's files by its own.
        browser.serveFolder(scratch);
        await page.reload();
        await cachedAs(['noctavel-0123456789abcdef']);
        assert.equal(await page.title(), 'the next build');
        await runsOffline('the next build');
        assert.equal(await page.title(), 'the next build', 'offline, the first build came back');
      });
    } finally {
      fs.rmSync(scratch, {recursive: true, force: true});
    }
  },

  // Opened from a file, the page says at once that it needs a web server,
  // and how to start one; it does not try to load the program.
  async fileMessage(dirs) {
    await withPage(dirs, {}, async ({page}) => {
      await page.goto(pathToFileURL(path.join(dirs.site, 'index.html')).href);
      for (const text of ['NOCTAVEL needs a web server', 'tools/web --serve',
                          'python3 -m http.server 8080 --bind 127.0.0.1'])
        assert.ok(await page.getByText(text).first().isVisible(), `"${text}" is not shown at once`);
      const run = await page.evaluate(() => window.noctavel);
      assert.deepEqual([run.state, run.status, run.output], ['ended', null, []]);
    });
  },
});

// Starts a server (`command` with `args`) and waits for the port that it
// prints, the first group of `pattern`; stop() ends it, by its id.
async function startServer(command, args, options, pattern) {
  const child = spawn(command, args, {...options, stdio: ['ignore', 'pipe', 'pipe']});
  let seen = '';
  let timer;
  const port = await new Promise((resolve, reject) => {
    const look = (data) => {
      seen += data;
      const found = pattern.exec(seen);
      if (found) resolve(found[1]);
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.once('exit', (code) => reject(new Error(`${command} ended with ${code}: ${seen}`)));
    timer = setTimeout(() => reject(new Error(`${command} printed no port in 120 s: ${seen}`)), 120000);
  }).finally(() => clearTimeout(timer));
  return {url: `http://127.0.0.1:${port}/`, stop: () => child.kill('SIGTERM')};
}

// The page from `url` runs as from the tests' own server: its first picture,
// the scatter's pause, ESC the end with status 1. The resources that it
// loaded, with the bytes that came and the bytes that they are.
async function runsFrom(dirs, url) {
  return withPage(dirs, {}, async ({page}) => {
    await page.goto(`${url}?speed=max`);
    await h.waitForRun(page, (r) => r.state === 'pause' || r.state === 'ended');
    await page.keyboard.press('Escape');
    const run = await h.waitForRun(page, (r) => r.state === 'ended');
    assert.equal(run.status, 1, `from ${url}: ${run.output.join('\n')}`);
    return page.evaluate(() => performance.getEntriesByType('resource').map(
        (r) => ({name: r.name, encodedBodySize: r.encodedBodySize, decodedBodySize: r.decodedBodySize})));
  });
}

// A GET of `url` with `headers`: its status, headers and body. `rawPath`,
// when given, is sent as the request's path as it stands, with no "." or
// ".." taken out as a URL would.
function get(url, headers, rawPath) {
  const {hostname, port, pathname, search} = new URL(url);
  return new Promise((resolve, reject) => {
    http.get({hostname, port, path: rawPath ?? pathname + search, headers}, (response) => {
      const parts = [];
      response.on('data', (part) => parts.push(part));
      response.on('end', () => resolve({status: response.statusCode, headers: response.headers,
                                        body: Buffer.concat(parts)}));
    }).on('error', reject);
  });
}

function decoded(body, coding) {
  if (coding === 'br') return zlib.brotliDecompressSync(body);
  if (coding === 'gzip') return zlib.gunzipSync(body);
  return body;
}

// What differs between a screenshot and `reference` in `dest` ([x, y, w,
// h]) with black around it: empty when nothing does. A reference of the
// picture's own size is enlarged by each output pixel's centre, one of
// dest's size is taken as it is.
function differences(shot, reference, [x0, y0, w, h]) {
  const whole = reference.width === w && reference.height === h;
  const source = (o, s, d) => Math.floor(((2 * o + 1) * s - 1) / (2 * d));
  let wrong = 0;
  let first = '';
  for (let y = 0; y < shot.height; ++y) {
    for (let x = 0; x < shot.width; ++x) {
      const inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      const sx = whole ? x - x0 : source(x - x0, reference.width, w);
      const sy = whole ? y - y0 : source(y - y0, reference.height, h);
      const from = inside ? (sy * reference.width + sx) * 4 : -1;
      const at = (y * shot.width + x) * 4;
      for (let c = 0; c < 3; ++c) {
        const want = from < 0 ? 0 : reference.data[from + c];
        if (shot.data[at + c] !== want) {
          wrong += 1;
          if (!first) {
            first = `(${x}, ${y}) is ${shot.data.slice(at, at + 3).join()}, not ` +
                    (from < 0 ? 'black' : reference.data.slice(from, from + 3).join());
          }
          break;
        }
      }
    }
  }
  return wrong ? `${wrong} pixels differ, first ${first}` : '';
}

// The picture that window.noctavel.picture() read, in its colours and
// scaled into layout.dest as doc/usage.md states each scaling: {width,
// height, data} (RGBA).
function scaledPicture(picture, {scale, dest: [, , w, h]}) {
  const rgb = (index) => picture.palette.slice(3 * (index & 15), 3 * (index & 15) + 3);
  const k = (d, s) => Math.max(1, Math.floor(d / s));
  // Each output pixel's taps along one axis: [a, b, weight of b in 256ths].
  const taps = (s, d) => {
    const out = [];
    for (let o = 0; o < d; ++o) {
      if (scale !== 'sharp' || d === s * k(d, s)) {
        const a = Math.floor(((2 * o + 1) * s - 1) / (2 * d));
        out.push([a, a, 0]);
        continue;
      }
      const f = k(d, s), n = s * f;
      const p = Math.max(Math.floor((2 * o + 1) * n * 128 / d) - 128, 0);
      let i = Math.floor(p / 256), wt = p % 256;
      if (i >= n - 1) [i, wt] = [n - 1, 0];
      out.push([Math.floor(i / f), Math.floor(Math.min(i + 1, n - 1) / f), wt]);
    }
    return out;
  };
  const blend = (a, b, wt) => a.map((c, i) => Math.floor((c * (256 - wt) + b[i] * wt + 128) / 256));
  const xs = taps(picture.width, w), ys = taps(picture.height, h);
  const data = new Uint8Array(w * h * 4);
  const across = (row) => xs.map(([a, b, wt]) =>
    blend(rgb(picture.indices[row * picture.width + a]), rgb(picture.indices[row * picture.width + b]), wt));
  const rows = new Map();
  const filtered = (row) => {
    if (!rows.has(row)) rows.set(row, across(row));
    return rows.get(row);
  };
  for (let y = 0; y < h; ++y) {
    const [a, b, wt] = ys[y];
    const top = filtered(a), bottom = filtered(b);
    for (let x = 0; x < w; ++x) data.set([...blend(top[x], bottom[x], wt), 255], (y * w + x) * 4);
  }
  return {width: w, height: h, data};
}

async function withPage(dirs, options, body) {
  const browser = await h.openBrowser(dirs, {browser: dirs.browser, ...options});
  try {
    const result = await body(browser);
    assert.deepEqual(browser.errors, [], 'errors on the page');
    return result;
  } finally {
    await browser.close();
  }
}

// Which of the end panel's ways on the page offers: running it again, and
// running it with no settings.
async function offered(page) {
  return {again: await page.getByRole('button', {name: 'Run again'}).isVisible(),
          defaults: await page.getByText('Run with no settings').isVisible()};
}

// The call log that the ended page offers, through its download link.
function downloadLog({page, download}) {
  return download(() => page.getByText('Download the call log').click());
}

// With the same `settings` (the address's names: adapter, keys, ...) the
// page's call log is the native run's; `setup` and `during` (functions of
// the page) act before the page is opened and while it runs.
async function sameCallLog(dirs, settings, setup = async () => {}, during = async () => {}) {
  const env = {NOCTAVEL_TRACE: 'trace.log'};
  for (const [name, value] of Object.entries(settings)) env[`NOCTAVEL_${name.toUpperCase()}`] = value;
  const native = h.runNative(dirs, env);
  const expected = native.file('trace.log').toString('utf8');
  native.remove();
  await withPage(dirs, {}, async ({page, url, download}) => {
    await setup(page);
    const query = new URLSearchParams({...settings, speed: 'max', trace: '1'});
    await page.goto(`${url}?${query}`);
    await h.waitForRun(page, (r) => r.state !== 'loading');
    await during(page);
    const run = await h.waitForRun(page, (r) => r.state === 'ended');
    assert.equal(run.status, native.status, run.output.join('\n'));
    const log = await downloadLog({page, download});
    const a = log.split('\n');
    const b = expected.split('\n');
    const at = a.findIndex((line, i) => line !== b[i]);
    assert.ok(at < 0 && a.length === b.length,
              `the call logs part at line ${at + 1}: web ${JSON.stringify(a[at])}, native ${JSON.stringify(b[at])}`);
    console.log(`${new URLSearchParams(settings)}: ${a.length - 1} calls alike`);
  });
}

async function main() {
  const args = process.argv.slice(2);
  const name = args[0];
  const option = (flag) => {
    const i = args.indexOf(flag);
    return i > 0 ? path.resolve(args[i + 1]) : null;
  };
  const source = option('--source');
  const build = option('--build');
  const at = args.indexOf('--browser');
  const browser = at > 0 ? args[at + 1] : 'chromium';
  if (!cases[name] || !source || !build || !h.BROWSERS[browser]) {
    console.error(`usage: node browser_test.mjs ${Object.keys(cases).join('|')} ` +
                  `[--browser ${Object.keys(h.BROWSERS).join('|')}] --source DIR --build DIR`);
    return 2;
  }
  try {
    await cases[name]({...h.folders(build), browser, source}, source);
    console.log(`${name}: passed`);
    return 0;
  } catch (error) {
    if (error instanceof h.Skip) {
      console.log(`${name}: skipped: ${error.message}`);
      return h.SKIP;
    }
    console.error(`${name}: failed: ${error.stack || error}`);
    return 1;
  }
}

process.exitCode = await main();
