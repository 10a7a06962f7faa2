// The web build's figures for doc/performance.md, measured in Debian's
// Chromium beside the native program on the headless display:
//   node tests/web/measure.mjs --build build [--before DIR] [PART ...]
// (after the browser tests' setup, WebBrowser.Setup, has made build/web and
// build/web-test). Prints the page's size (sizes), the time from opening the
// page to the first picture (firstPicture), the shapes per second on the
// busy screens at full speed against the native build (shapes), the
// processor time screen by screen against the native window (versusWindow),
// and at a pause (pauseCpu); all of them when no PART is named.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import * as h from './harness.mjs';

const build = path.resolve(process.argv[process.argv.indexOf('--build') + 1] || 'build');
const dirs = h.folders(build);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The folder to publish, file by file, with its compressed copies.
function sizes() {
  console.log('| file | bytes | .gz (gzip -9) | .br (brotli) |\n|---|---|---|---|');
  const total = [0, 0, 0];
  const files = fs.readdirSync(dirs.site).filter((f) => !/\.(gz|br)$/.test(f)).sort();
  for (const file of files) {
    const size = (suffix) => {
      const at = path.join(dirs.site, file + suffix);
      return fs.existsSync(at) ? fs.statSync(at).size : 0;
    };
    const row = [size(''), size('.gz'), size('.br')];
    row.forEach((n, i) => { total[i] += n; });
    console.log(`| \`${file}\` | ${row.map((n) => n.toLocaleString('en')).join(' | ')} |`);
  }
  console.log(`| all | ${total.map((n) => n.toLocaleString('en')).join(' | ')} |`);
}

async function firstPicture() {
  for (const query of ['', '?speed=max']) {
    const times = [];
    for (let i = 0; i < 5; ++i) {
      const browser = await h.openBrowser(dirs);
      try {
        await browser.page.goto(browser.url + query);
        const run = await h.waitForRun(browser.page, (r) => r.firstPictureMs !== null);
        times.push(run.firstPictureMs);
      } finally {
        await browser.close();
      }
    }
    console.log(`first picture, page opened to drawn (${query || 'period pace'}): median ` +
                `${median(times).toFixed(0)} ms of ${times.map((t) => t.toFixed(0)).join(', ')}`);
  }
}

// Seconds that a run of the key script takes: on the page, from main's start
// to its end; natively, the whole process.
async function webSeconds(browser, keys, display) {
  const query = new URLSearchParams({speed: 'max', keys, display});
  await browser.page.goto(`${browser.url}?${query}`);
  const run = await h.waitForRun(browser.page, (r) => r.state === 'ended', 600000);
  return (run.endedMs - run.startedMs) / 1000;
}

function nativeSeconds(keys) {
  const start = process.hrtime.bigint();
  h.runNative(dirs, {NOCTAVEL_KEYS: keys}).remove();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// A busy screen's shapes a second: n over the difference of a run with 2n of
// its shapes and one with n, the rest of the run alike; on the page's canvas
// (the web display, real time) and, to tell the WebAssembly's share from the
// display's, on the web build's headless display (virtual time, as natively).
async function shapes() {
  const screens = [
    {name: 'random bars', before: 1, n: 200000},
    {name: 'arcs', before: 3, n: 1000000},
    {name: 'circles', before: 4, n: 1000000},
    {name: 'filled polygons', before: 5, n: 100000},
  ];
  console.log('| screen | native headless | web, canvas | ratio | web, headless | ratio |\n|---|---|---|---|---|---|');
  const browser = await h.openBrowser(dirs);
  const rate = async (n, seconds) => n / ((await seconds(2 * n)) - (await seconds(n)));
  try {
    for (const screen of screens) {
      // The scatter's pause, then one kbhit on each screen before this one.
      const script = (n) => ['space', ...Array(screen.before).fill('1 space'), `${n} space`, 'esc'].join(' ');
      const runs = {native: [], web: [], headless: []};
      for (let i = 0; i < 5; ++i) {
        runs.native.push(await rate(screen.n, async (n) => nativeSeconds(script(n))));
        runs.web.push(await rate(screen.n, (n) => webSeconds(browser, script(n), 'web')));
        runs.headless.push(await rate(screen.n, (n) => webSeconds(browser, script(n), 'headless')));
      }
      const [n, w, hl] = [median(runs.native), median(runs.web), median(runs.headless)];
      const k = (x) => `${(x / 1000).toFixed(0)} k/s`;
      console.log(`| ${screen.name} | ${k(n)} | ${k(w)} | ${(w / n).toFixed(2)} | ${k(hl)} | ${(hl / n).toFixed(2)} |`);
    }
  } finally {
    await browser.close();
  }
}

async function pauseCpu() {
  const browser = await h.openBrowser(dirs);
  try {
    await browser.page.goto(`${browser.url}?speed=max`);
    await h.waitForRun(browser.page, (r) => r.state === 'pause');
    await browser.page.evaluate(() => navigator.serviceWorker.ready);
    await browser.page.waitForTimeout(1000);
    const before = browser.rendererSeconds();
    await browser.page.waitForTimeout(10000);
    const used = browser.rendererSeconds() - before;
    console.log(`at a pause the renderer used ${(used * 1000).toFixed(0)} ms of processor time in 10 s ` +
                `(${(used * 10).toFixed(2)} % of a core)`);
  } finally {
    await browser.close();
  }
}

// The page against the native window, screen by screen, at the period pace
// (the same pictures a second on both) and the same size: the processor time
// a second of all the browser's processes, against the program's and the X
// server's (a private Xvfb), each screen ADVANCE s long, in turns, the
// median of three.
const SCREENS = ['scatter', 'saucer', 'bars', 'palette', 'arcs', 'circles', 'polygons'];
const ADVANCE = 4;

// Processor time a second that `seconds()` counts over each screen's time,
// the screens ADVANCE s apart from `origin` (ms, performance.now()).
async function perScreen(seconds, origin) {
  const sleepUntil = (ms) => new Promise((r) => setTimeout(r, Math.max(0, origin + ms - performance.now())));
  const out = [];
  for (let i = 0; i < SCREENS.length; ++i) {
    await sleepUntil(1000 * (i * ADVANCE + 1));
    const a = seconds(), t = performance.now();
    await sleepUntil(1000 * ((i + 1) * ADVANCE - 0.6));
    out.push((seconds() - a) / ((performance.now() - t) / 1000));
  }
  return out;
}

// A private Xvfb of `width` x `height` that answers as itself: a number
// whose abstract socket another X server holds (one with a /tmp of its own,
// whose lock this one cannot see) is passed over, by starting the next one
// while it runs.
async function privateXvfb(width, height) {
  const tried = [];
  try {
    for (let i = 0; i < 8; ++i) {
      // -noreset: a server that starts anew when its last client leaves
      // refuses the next one meanwhile.
      const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp',
                                  '-noreset'], {stdio: ['ignore', 'ignore', 'ignore', 'pipe']});
      const display = await new Promise((resolve) => xvfb.stdio[3].once('data', (d) => resolve(`:${String(d).trim()}`)));
      const info = spawnSync('xdpyinfo', ['-display', display], {encoding: 'utf8'});
      if (info.status === 0 && info.stdout.includes(`dimensions:    ${width}x${height} pixels`))
        return {xvfb, display};
      tried.push(xvfb);
    }
    throw new Error('no private Xvfb answered');
  } finally {
    for (const xvfb of tried) xvfb.kill();
  }
}

async function nativeWindow(width, height) {
  const {xvfb, display} = await privateXvfb(width, height);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'noctavel-window-'));
  for (const file of ['noctavel.drv', 'triplex.jhf']) fs.copyFileSync(path.join(build, file), path.join(scratch, file));
  const env = {};
  for (const [name, value] of Object.entries(process.env))
    if (!name.startsWith('NOCTAVEL_') && !['WAYLAND_DISPLAY', 'SDL_VIDEODRIVER', 'XSCREENSAVER_WINDOW'].includes(name)) env[name] = value;
  Object.assign(env, {DISPLAY: display, NOCTAVEL_DISPLAY: 'window', NOCTAVEL_ADVANCE: String(ADVANCE)});
  const program = spawn(path.join(build, 'noctavel'), [], {cwd: scratch, env, stdio: ['ignore', 'ignore', 'inherit']});
  const ended = new Promise((r) => program.once('exit', r));
  const origin = performance.now();
  const cpu = await perScreen(() => h.cpuSeconds([program.pid, xvfb.pid]), origin);
  if (program.exitCode !== null) throw new Error(`the native window ended early, with ${program.exitCode}`);
  program.kill('SIGTERM');
  await ended;
  xvfb.kill();
  fs.rmSync(scratch, {recursive: true, force: true});
  return cpu;
}

async function pageWindow(width, height, site = dirs.site) {
  const browser = await h.openBrowser(dirs, {width, height, site});
  try {
    await browser.page.goto(`${browser.url}?advance=${ADVANCE}`);
    await h.waitForRun(browser.page, (r) => r.startedMs !== null);
    return await perScreen(browser.browserSeconds, performance.now());
  } finally {
    await browser.close();
  }
}

// With --before DIR, the site folder of another web build (DIR/web/site) is
// measured in the same turns, to compare before and after.
const before = process.argv.includes('--before')
    ? path.resolve(process.argv[process.argv.indexOf('--before') + 1], 'web', 'site') : null;

async function versusWindow(width = 1280, height = 960) {
  const runs = {window: [], page: [], before: []};
  for (let i = 0; i < 3; ++i) {
    runs.window.push(await nativeWindow(width, height));
    runs.page.push(await pageWindow(width, height));
    if (before) runs.before.push(await pageWindow(width, height, before));
  }
  const at = (side, s) => median(runs[side].map((r) => r[s]));
  const pct = (x) => (100 * x).toFixed(1);
  console.log(`${width} x ${height}, period pace: processor time a second (% of a core)\n` +
              '| screen | window (program + Xvfb) | page (Chromium, every process) | ratio |' +
              (before ? ' page before | ratio |\n|---|---|---|---|---|---|' : '\n|---|---|---|---|'));
  for (let s = 0; s < SCREENS.length; ++s) {
    const [w, p] = [at('window', s), at('page', s)];
    const then = before ? ` ${pct(at('before', s))} | ${(at('before', s) / w).toFixed(2)} |` : '';
    console.log(`| ${SCREENS[s]} | ${pct(w)} | ${pct(p)} | ${(p / w).toFixed(2)} |${then}`);
  }
}

const parts = {sizes, firstPicture, shapes, versusWindow, versusWindow1080: () => versusWindow(1920, 1080),
               pauseCpu};
const asked = process.argv.slice(2).filter((a) => Object.hasOwn(parts, a));
for (const name of asked.length > 0 ? asked : Object.keys(parts)) await parts[name]();
