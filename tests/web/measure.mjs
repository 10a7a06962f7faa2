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
async function webSeconds(browser, keys) {
  const query = new URLSearchParams({speed: 'max', keys});
  await browser.page.goto(`${browser.url}?${query}`);
  const run = await h.waitForRun(browser.page, (r) => r.state === 'ended', 600000);
  return (run.endedMs - run.startedMs) / 1000;
}

function nativeSeconds(keys) {
  const start = process.hrtime.bigint();
  h.runNative(dirs, {NOCTAVEL_KEYS: keys}).remove();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// A busy screen's shapes a second: the difference of a run with n of its
// shapes and one with 2n, the rest of the run alike.
async function shapes() {
  const screens = [
    {name: 'random bars', before: 1, n: 100000},
    {name: 'arcs', before: 3, n: 200000},
    {name: 'circles', before: 4, n: 200000},
    {name: 'filled polygons', before: 5, n: 50000},
  ];
  console.log('| screen | web | native headless | web / native |\n|---|---|---|---|');
  const browser = await h.openBrowser(dirs);
  try {
    for (const screen of screens) {
      // The scatter's pause, then one kbhit on each screen before this one.
      const script = (n) => ['space', ...Array(screen.before).fill('1 space'), `${n} space`, 'esc'].join(' ');
      const web = [];
      const native = [];
      for (let i = 0; i < 3; ++i) {
        web.push(screen.n / ((await webSeconds(browser, script(2 * screen.n))) - (await webSeconds(browser, script(screen.n)))));
        native.push(screen.n / (nativeSeconds(script(2 * screen.n)) - nativeSeconds(script(screen.n))));
      }
      const w = median(web);
      const n = median(native);
      console.log(`| ${screen.name} | ${(w / 1000).toFixed(0)} k/s | ${(n / 1000).toFixed(0)} k/s | ${(w / n).toFixed(2)} |`);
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
    const before = h.rendererSeconds(browser.profile);
    await browser.page.waitForTimeout(10000);
    const used = h.rendererSeconds(browser.profile) - before;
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
