// What the browser tests share: the web build served on 127.0.0.1, Debian's
// Chromium or Firefox started headless through Playwright, the native
// program run on the headless display for the reference, and the pictures
// read.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';

// Exit status that CTest counts as a skip (SKIP_RETURN_CODE).
export const SKIP = 77;

export class Skip extends Error {}

// The folders a case works with: the source tree, the native build (its
// program and the kernel's files), the web build in it, the folder it makes
// to publish and the test's node modules.
export function folders(buildDir) {
  return {
    build: buildDir,
    web: path.join(buildDir, 'web'),
    site: path.join(buildDir, 'web', 'site'),
    modules: path.join(buildDir, 'web-test'),
  };
}

// The first of `programs` on PATH that can be run, or null.
function onPath(programs) {
  for (const program of programs) {
    for (const dir of (process.env.PATH || '').split(':')) {
      const candidate = path.join(dir || '.', program);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not in this folder
      }
    }
  }
  return null;
}

// The browser's program from its variable (NOCTAVEL_CHROMIUM,
// NOCTAVEL_FIREFOX), or the first of its programs on PATH.
function findProgram(kind) {
  const named = process.env[kind.variable];
  if (named) {
    if (!fs.existsSync(named)) throw new Error(`${kind.variable} names no file: ${named}`);
    return named;
  }
  const found = onPath(kind.programs);
  if (found) return found;
  throw new Skip(`no ${kind.programs.join(' or ')} on PATH (tools/setup --test installs Debian's ` +
                 `${kind.package}; ${kind.variable} may name another)`);
}

// Processor time (seconds) that the processes with the given ids have used,
// read from /proc; a process gone meanwhile counts nothing.
export function cpuSeconds(pids) {
  const ticks = 100;  // USER_HZ on Linux
  let total = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / ticks;  // utime, stime
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// Every running process with its name and its command line's words. A
// process that Firefox's fork server made has its command line as one
// string, its words apart by spaces.
function processes() {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      found.push({
        pid,
        name: fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(),
        args: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/),
      });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// The processes that Firefox started with `profile` and that `which`
// takes, and with `itself` Firefox's own.
function firefoxChildren(profile, which, itself = false) {
  const all = processes();
  const parents = all
      .filter(({args}) => !args.includes('-contentproc') && args.includes(profile))
      .map(({pid}) => pid);
  return all
      .filter((p) => (itself && parents.includes(p.pid)) ||
                     (which(p) && parents.includes(p.args[p.args.indexOf('-parentPid') + 1])))
      .map(({pid}) => pid);
}

// The browsers that the cases run in: the program, how Playwright starts it
// headless on a fresh profile, and which of its processes run the page.
export const BROWSERS = {
  // Playwright passes --no-sandbox itself unless the sandbox is asked for,
  // which only an ordinary user can have.
  chromium: {
    programs: ['chromium'],
    variable: 'NOCTAVEL_CHROMIUM',
    package: 'chromium',
    launch: (playwright, profile, options) => playwright.chromium.launchPersistentContext(profile, {
      ...options,
      chromiumSandbox: process.getuid() !== 0,
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    }),
    renderers: (profile) => processes()
        .filter(({args}) => args.includes('--type=renderer') && args.join(' ').includes(profile))
        .map(({pid}) => pid),
    // The browser and every process it started: each names the profile.
    everything: (profile) => processes()
        .filter(({args}) => args.join(' ').includes(profile))
        .map(({pid}) => pid),
    // The download that a click starts, by Playwright's download event.
    async download(page, downloads, click) {
      const [download] = await Promise.all([page.waitForEvent('download'), click()]);
      return fs.readFileSync(await download.path(), 'utf8');
    },
  },
  // A stock Firefox over WebDriver BiDi (Playwright's "moz-" channels); the
  // profile that Playwright writes turns off updates, telemetry and first-run
  // pages.
  firefox: {
    programs: ['firefox-esr', 'firefox'],
    variable: 'NOCTAVEL_FIREFOX',
    package: 'firefox-esr',
    // No content processes started ahead for pages to come, whose start-up
    // would count as the page's.
    launch: (playwright, profile, options) => playwright.firefox.launchPersistentContext(profile, {
      ...options,
      channel: 'moz-firefox',
      env: {...process.env, MOZ_HEADLESS: '1'},
      firefoxUserPrefs: {'dom.ipc.processPrelaunch.enabled': false},
    }),
    // The content processes of web pages, named so by Firefox (not its
    // extensions' process), name the browser's own process as parent.
    renderers: (profile) => firefoxChildren(profile, ({name}) => ['Web Content', 'Isolated Web Co'].includes(name)),
    // The browser's own process and every process that names it as parent.
    everything: (profile) => firefoxChildren(profile, () => true, true),
    // Firefox tells a download that no navigation started with no navigation
    // id, which Playwright takes for none: the file is waited for in the
    // downloads folder, where Firefox writes NAME.part until it is whole.
    async download(page, downloads, click) {
      const before = new Set(fs.readdirSync(downloads));
      await click();
      for (let waited = 0; waited < 30000; waited += 50) {
        const names = fs.readdirSync(downloads).filter((name) => !before.has(name));
        const whole = names.filter((name) => !name.endsWith('.part'));
        if (whole.length > 0 && whole.length === names.length)
          return fs.readFileSync(path.join(downloads, whole[0]), 'utf8');
        await page.waitForTimeout(50);
      }
      throw new Error(`no download in ${downloads} 30 s after the click`);
    },
  },
};

function playwright(dirs) {
  const require = createRequire(path.join(dirs.modules, 'package.json'));
  try {
    return require('playwright-core');
  } catch {
    throw new Skip(`playwright-core is not installed in ${dirs.modules} (the setup test, ` +
                   'WebBrowser.Setup, installs it with npm ci)');
  }
}

export function readPng(dirs, buffer) {
  const require = createRequire(path.join(dirs.modules, 'package.json'));
  const {PNG} = require('pngjs');
  return PNG.sync.read(buffer);  // {width, height, data: RGBA}
}

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
               '.webmanifest': 'application/manifest+json', '.svg': 'image/svg+xml'};

// The test's own empty page, at HOST_PAGE of the server: a frame is a
// secure context only in one.
export const HOST_PAGE = 'test-host.html';

// Serves `folder` on 127.0.0.1 at a free port; serveFolder() serves another
// from then on (a new build at the same address), or with null none: each
// request's connection is then cut, as when the network is gone. close()
// stops serving and ends the connections that it keeps open. With
// `cacheSeconds` browsers may keep each file that long (GitHub Pages says
// 600).
export async function serve(folder, {cacheSeconds = 0} = {}) {
  let dir = folder;
  let open = true;
  const server = http.createServer((request, response) => {
    if (dir === null) {
      request.socket.destroy();
      return;
    }
    let name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    if (name === `/${HOST_PAGE}`) {
      response.writeHead(200, {'content-type': 'text/html'}).end('<!DOCTYPE html><title>host</title>');
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(dir, path.normalize(name));
    if (!file.startsWith(dir + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {
        'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
        ...(cacheSeconds > 0 ? {'cache-control': `max-age=${cacheSeconds}`} : {}),
      });
      response.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    serveFolder: (other) => { dir = other; },
    close: () => {
      if (!open) return;
      open = false;
      server.close();
      server.closeAllConnections();
    },
  };
}

// Removes a browser's scratch folder. A browser that failed to start may
// still be writing its profile for a moment: the removal is tried again,
// and a folder that still cannot go is said, never put in place of the
// error that the test met.
function removeScratch(dir) {
  try {
    fs.rmSync(dir, {recursive: true, force: true, maxRetries: 10, retryDelay: 200});
  } catch (error) {
    console.warn(`could not remove ${dir}: ${error.message}`);
  }
}

// A headless browser of BROWSERS with a profile of its own, and a page on
// the served build.
// A touch screen (`hasTouch`) is Chromium's only: Firefox over WebDriver
// BiDi takes no touches from Playwright.
// `site` serves another folder than the build's site/, `cacheSeconds` as
// serve() does.
export async function openBrowser(dirs, {browser = 'chromium', width = 1280, height = 960,
                                        hasTouch = false, site = dirs.site,
                                        cacheSeconds = 0} = {}) {
  const kind = BROWSERS[browser];
  if (!kind)
    throw new Error(`no browser "${browser}"; the browsers are ${Object.keys(BROWSERS).join(', ')}`);
  if (!fs.existsSync(path.join(site, 'noctavel.wasm')))
    throw new Skip(`no web build in ${site} (the setup test, WebBrowser.Setup, makes it)`);
  const executablePath = findProgram(kind);
  const driver = playwright(dirs);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `noctavel-${browser}-`));
  const profile = path.join(scratch, 'profile');
  const downloads = path.join(scratch, 'downloads');
  fs.mkdirSync(profile);
  fs.mkdirSync(downloads);
  const server = await serve(site, {cacheSeconds});
  let context;
  try {
    context = await kind.launch(driver, profile, {
      executablePath,
      headless: true,
      viewport: {width, height},
      deviceScaleFactor: 1,
      ...(hasTouch ? {hasTouch} : {}),
      acceptDownloads: true,
      downloadsPath: downloads,
    });
  } catch (error) {
    server.close();
    removeScratch(scratch);
    throw error;
  }
  const page = context.pages()[0] || await context.newPage();
  // Loading the page is no measure of anything: on a machine busy with other
  // suites it may take longer than Playwright's 30 s.
  page.setDefaultNavigationTimeout(120000);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return {
    page,
    errors,
    profile,
    url: server.url,
    // Serves another folder at the same address, or none: the network is
    // gone for the page.
    serveFolder: (other) => server.serveFolder(other),
    stopServing: () => server.serveFolder(null),
    // Processor time (seconds) that the browser's processes running the
    // page have used.
    rendererSeconds: () => cpuSeconds(kind.renderers(profile)),
    // The share of a core that they use in the next `seconds`.
    async rendererShare(seconds) {
      const before = cpuSeconds(kind.renderers(profile));
      await page.waitForTimeout(seconds * 1000);
      return (cpuSeconds(kind.renderers(profile)) - before) / seconds;
    },
    // The same of all the browser's processes (its own, the compositor's,
    // the network's, ...).
    browserSeconds: () => cpuSeconds(kind.everything(profile)),
    // The text of the file that `click` (an async function) downloads.
    download: (click) => kind.download(page, downloads, click),
    async close() {
      await context.close();
      server.close();
      removeScratch(scratch);
    },
  };
}

// Waits until window.noctavel satisfies `predicate` (a function of it).
export async function waitForRun(page, predicate, timeout = 120000) {
  await page.waitForFunction(`(${predicate})(window.noctavel)`, null, {timeout, polling: 50});
  return page.evaluate(() => window.noctavel);
}

// One run of the native program on the headless display in a scratch
// folder with the kernel's files, with nothing but `settings` set.
export function runNative(dirs, settings = {}) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'noctavel-native-'));
  for (const file of ['noctavel.drv', 'triplex.jhf'])
    fs.copyFileSync(path.join(dirs.build, file), path.join(scratch, file));
  const env = {};
  for (const [name, value] of Object.entries(process.env))
    if (!name.startsWith('NOCTAVEL_') && name !== 'XSCREENSAVER_WINDOW') env[name] = value;
  Object.assign(env, {NOCTAVEL_DISPLAY: 'headless'}, settings);
  const result = spawnSync(path.join(dirs.build, 'noctavel'), [], {cwd: scratch, env, encoding: 'utf8'});
  const read = (name) => {
    const file = path.join(scratch, name);
    return fs.existsSync(file) ? fs.readFileSync(file) : null;
  };
  return {
    status: result.status,
    stdout: result.stdout,
    stderr: result.stderr,
    file: read,
    dir: scratch,
    remove: () => fs.rmSync(scratch, {recursive: true, force: true}),
  };
}

// Runs a command, its output on ours; its exit status.
export function run(command, args, options = {}) {
  return new Promise((resolve) => {
    const child = spawn(command, args, {stdio: 'inherit', ...options});
    child.on('error', (error) => {
      console.error(`${command}: ${error.message}`);
      resolve(127);
    });
    child.on('exit', (code, signal) => resolve(signal ? 128 : code));
  });
}
