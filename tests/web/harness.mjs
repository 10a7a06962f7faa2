// What the browser tests share: the web build served on 127.0.0.1, Debian's
// Chromium started headless through Playwright, the native program run on
// the headless display for the reference, and the pictures read.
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
// program and the kernel's files), the web build in it and the test's node
// modules.
export function folders(buildDir) {
  return {
    build: buildDir,
    web: path.join(buildDir, 'web'),
    modules: path.join(buildDir, 'web-test'),
  };
}

// Chromium from NOCTAVEL_CHROMIUM, or `chromium` on PATH.
export function findChromium() {
  const named = process.env.NOCTAVEL_CHROMIUM;
  if (named) {
    if (!fs.existsSync(named)) throw new Error(`NOCTAVEL_CHROMIUM names no file: ${named}`);
    return named;
  }
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir || '.', 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Skip('no chromium on PATH (tools/setup --test installs Debian\'s chromium; ' +
                 'NOCTAVEL_CHROMIUM may name another)');
}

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

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'};

// Serves `dir` on 127.0.0.1 at a free port.
export async function serve(dir) {
  const server = http.createServer((request, response) => {
    let name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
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
      response.writeHead(200, {'content-type': TYPES[path.extname(file)] || 'application/octet-stream'});
      response.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close()};
}

// A headless Chromium with a profile of its own, and a page on the served
// build. Playwright passes --no-sandbox itself unless the sandbox is asked
// for, which only an ordinary user can have.
export async function openBrowser(dirs, {width = 1280, height = 960} = {}) {
  if (!fs.existsSync(path.join(dirs.web, 'noctavel.wasm')))
    throw new Skip(`no web build in ${dirs.web} (the setup test, WebBrowser.Setup, makes it)`);
  const executablePath = findChromium();
  const {chromium} = playwright(dirs);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'noctavel-chromium-'));
  const server = await serve(dirs.web);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: {width, height},
    deviceScaleFactor: 1,
    acceptDownloads: true,
  });
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return {
    page,
    errors,
    profile,
    url: server.url,
    async close() {
      await context.close();
      server.close();
      fs.rmSync(profile, {recursive: true, force: true});
    },
  };
}

// Waits until window.noctavel satisfies `predicate` (a function of it).
export async function waitForRun(page, predicate, timeout = 120000) {
  await page.waitForFunction(`(${predicate})(window.noctavel)`, null, {timeout, polling: 50});
  return page.evaluate(() => window.noctavel);
}

// Processor time (seconds) that this browser's renderer processes have
// used, read from /proc: every process that is a renderer of the profile.
export function rendererSeconds(profile) {
  const ticks = 100;  // USER_HZ on Linux
  let total = 0;
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let command;
    let stat;
    try {
      command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    if (!command.includes('--type=renderer') || !command.includes(profile)) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    total += (Number(fields[11]) + Number(fields[12])) / ticks;  // utime, stime
  }
  return total;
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
