// The web build's figures for doc/performance.md, measured in Debian's
// Chromium beside the native program on the headless display:
//   node tests/web/measure.mjs --build build
// (after the browser tests' setup, WebBrowser.Setup, has made build/web and
// build/web-test). Prints the page's size, the time from opening the page to
// the first picture, the shapes per second on the busy screens at full speed
// against the native build, and the processor time at a pause.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import * as h from './harness.mjs';

const build = path.resolve(process.argv[process.argv.indexOf('--build') + 1] || 'build');
const dirs = h.folders(build);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function sizes() {
  console.log('| file | bytes | gzip -9 |\n|---|---|---|');
  for (const file of ['noctavel.wasm', 'noctavel.js', 'page.js', 'index.html']) {
    const data = fs.readFileSync(path.join(dirs.web, file));
    console.log(`| \`${file}\` | ${data.length} | ${zlib.gzipSync(data, {level: 9}).length} |`);
  }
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

sizes();
await firstPicture();
await shapes();
await pauseCpu();
