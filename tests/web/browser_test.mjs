// The web build in a real browser, one case a run:
//   node browser_test.mjs CASE [--browser chromium|firefox] --source DIR --build DIR
// CASE "setup" makes the web build in BUILD/web and installs the pinned
// node modules in BUILD/web-test; every other case opens the page in
// Debian's Chromium (the default) or Firefox and compares what it does with
// the native program on the headless display. Exits 0 when the case passes, 77 (skipped, with the
// reason) when it cannot run here, 1 when it fails.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import * as h from './harness.mjs';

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
  // the rest black; drawn again so when the page changes its size there.
  async snapshot(dirs) {
    const native = h.runNative(dirs, {NOCTAVEL_SNAPSHOTS: 'shots', NOCTAVEL_KEYS: 'esc'});
    const reference = h.readPng(dirs, native.file('shots/0001.png'));
    native.remove();
    const pages = [
      {scale: 'nearest', sizes: [{width: 1280, height: 960, dest: [0, 0, 1280, 960]},
                                 {width: 1600, height: 960, dest: [160, 0, 1280, 960]}]},
      {scale: 'integer', sizes: [{width: 1400, height: 1000, dest: [60, 20, 1280, 960]}]},
      {scale: 'sharp', sizes: [{width: 1400, height: 960, dest: [60, 0, 1280, 960]}]},
    ];
    for (const {scale, sizes} of pages) {
      await withPage(dirs, sizes[0], async ({page, url}) => {
        await page.goto(`${url}?speed=max&scale=${scale}`);
        await h.waitForRun(page, (r) => r.state === 'pause');
        for (const size of sizes) {
          await page.setViewportSize({width: size.width, height: size.height});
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
  callLogVga: (dirs) => sameCallLog(dirs, 'vga', THROUGH),
  callLogEga: (dirs) => sameCallLog(dirs, 'ega', THROUGH),
  // The script used up at the bars: ESC is typed, as natively.
  callLogCga: (dirs) => sameCallLog(dirs, 'cga', '20 space 20 space 20'),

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
      // Full screen by a double click (by F11 where the driver cannot double
      // click) and F11 again, which the program never sees.
      {fullScreen: true, presses: ['Escape'], codes: [27], status: 1, meaning: 'ESC at the end of a screen'},
      {presses: ['Space', 'Control+c'], codes: [32], status: 130, meaning: 'Ctrl+C'},
    ];
    for (const scenario of scenarios) {
      await withPage(dirs, {}, async ({page, url, download}) => {
        await page.goto(`${url}?speed=max&trace=1`);
        await h.waitForRun(page, (r) => r.state === 'pause');
        if (scenario.fullScreen) {
          if (h.BROWSERS[dirs.browser].doubleClicks) await page.dblclick('#screen');
          else await page.keyboard.press('F11');
          await page.waitForFunction(() => document.fullscreenElement !== null);
          await page.keyboard.press('F11');
          await page.waitForFunction(() => document.fullscreenElement === null);
          assert.equal(await page.evaluate(() => window.noctavel.state), 'pause');
        }
        for (const key of scenario.presses) await page.keyboard.press(key);
        const run = await h.waitForRun(page, (r) => r.state === 'ended');
        assert.equal(run.status, scenario.status, run.output.join('\n'));
        await page.getByText(`status ${scenario.status}: ${scenario.meaning}`).waitFor();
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
  // measurement sees the page.
  async pauseCpu(dirs) {
    await withPage(dirs, {}, async ({page, url, rendererSeconds}) => {
      const measure = async (seconds) => {
        const before = rendererSeconds();
        await page.waitForTimeout(seconds * 1000);
        return (rendererSeconds() - before) / seconds;
      };
      await page.goto(`${url}?speed=max`);
      await h.waitForRun(page, (r) => r.state === 'pause');
      await page.waitForTimeout(500);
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

  // A malformed setting in the address gives the native message and status;
  // what only the page reads is refused before the program starts.
  async malformed(dirs) {
    const settings = [
      {query: 'speed=fast', env: {NOCTAVEL_SPEED: 'fast'}},
      {query: 'advance=-1', env: {NOCTAVEL_ADVANCE: '-1'}},
      {query: 'calm=yes', env: {NOCTAVEL_CALM: 'yes'}},
      {query: 'loop=2', env: {NOCTAVEL_LOOP: '2'}},
      {query: 'scale=big', env: {NOCTAVEL_SCALE: 'big'}},
      {query: 'keys=space+5x', env: {NOCTAVEL_KEYS: 'space 5x'}},
      {query: 'adapter=%1B%5B2J', env: {NOCTAVEL_ADAPTER: '\x1b[2J'}},
    ];
    const pageOnly = [
      {query: 'snapshots=shots', message: 'noctavel: snapshots: the web build writes no snapshots (it has no libpng)'},
      {query: 'trace=yes', message: 'noctavel: trace: must be 1 or 0, not "yes"'},
      {query: 'adaptor=ega', message: 'noctavel: the address names no setting "adaptor"; the settings are adapter, advance, calm, display, keys, loop, scale, speed, trace'},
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
      }
      for (const setting of pageOnly) {
        await page.goto(`${url}?${setting.query}`);
        const run = await h.waitForRun(page, (r) => r.state === 'ended');
        assert.deepEqual(run.stderr, [setting.message]);
        await page.getByText(setting.message).waitFor();
      }
    });
  },
};

// What differs between a screenshot and `reference` enlarged into `dest`
// ([x, y, w, h]) with black around it: empty when nothing does.
function differences(shot, reference, [x0, y0, w, h]) {
  let wrong = 0;
  let first = '';
  for (let y = 0; y < shot.height; ++y) {
    for (let x = 0; x < shot.width; ++x) {
      const inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      const from = inside ? (Math.floor((y - y0) * reference.height / h) * reference.width +
                             Math.floor((x - x0) * reference.width / w)) * 4 : -1;
      const at = (y * shot.width + x) * 4;
      for (let c = 0; c < 3; ++c) {
        if (shot.data[at + c] !== (from < 0 ? 0 : reference.data[from + c])) {
          wrong += 1;
          if (!first) first = `(${x}, ${y}) is ${shot.data.slice(at, at + 3).join()}`;
          break;
        }
      }
    }
  }
  return wrong ? `${wrong} pixels differ, first ${first}` : '';
}

async function withPage(dirs, size, body) {
  const browser = await h.openBrowser(dirs, {browser: dirs.browser, ...size});
  try {
    await body(browser);
    assert.deepEqual(browser.errors, [], 'errors on the page');
  } finally {
    await browser.close();
  }
}

// The call log that the ended page offers, through its download link.
function downloadLog({page, download}) {
  return download(() => page.getByText('Download the call log').click());
}

async function sameCallLog(dirs, adapter, keys) {
  const native = h.runNative(dirs, {NOCTAVEL_ADAPTER: adapter, NOCTAVEL_KEYS: keys, NOCTAVEL_TRACE: 'trace.log'});
  const expected = native.file('trace.log').toString('utf8');
  native.remove();
  await withPage(dirs, {}, async ({page, url, download}) => {
    const query = new URLSearchParams({adapter, speed: 'max', keys, trace: '1'});
    await page.goto(`${url}?${query}`);
    const run = await h.waitForRun(page, (r) => r.state === 'ended');
    assert.equal(run.status, native.status, run.output.join('\n'));
    const log = await downloadLog({page, download});
    const a = log.split('\n');
    const b = expected.split('\n');
    const at = a.findIndex((line, i) => line !== b[i]);
    assert.ok(at < 0 && a.length === b.length,
              `the call logs part at line ${at + 1}: web ${JSON.stringify(a[at])}, native ${JSON.stringify(b[at])}`);
    console.log(`${adapter}: ${a.length - 1} calls alike`);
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
    await cases[name]({...h.folders(build), browser}, source);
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
