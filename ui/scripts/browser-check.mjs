// Loads the built page in Debian's Chromium from a loopback server of its
// own and checks what a unit test cannot: the fonts and icon fonts really
// load, nothing is asked of another origin, no script error, the stage
// scales. Screenshots go to B2_ARTIFACTS for a person to look at.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const pageDir = resolve(process.env.B2_PAGE_DIR || join(uiDir, 'dist'));
const artifacts = resolve(process.env.B2_ARTIFACTS || join(uiDir, 'test-artifacts'));
// Debian's Chromium, else the first `chromium` on PATH.
function findChromium() {
  if (process.env.B2_CHROMIUM) return process.env.B2_CHROMIUM;
  const dirs = ['/usr/bin', ...(process.env.PATH || '').split(':')];
  for (const dir of dirs) if (dir && existsSync(join(dir, 'chromium'))) return join(dir, 'chromium');
  throw new Error('browser check: no chromium (install the Debian package, or set B2_CHROMIUM)');
}
const browserPath = findChromium();

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.webm': 'video/webm', '.mp4': 'video/mp4',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.json': 'application/json',
};

// Like the shell: a path that names no file gets the main page.
function serve(req, res) {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  let file = normalize(join(pageDir, path));
  if (!file.startsWith(pageDir + sep) || !existsSync(file) || statSync(file).isDirectory()) {
    file = existsSync(file + '.html') ? file + '.html' : join(pageDir, 'index.html');
  }
  res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
  res.end(readFileSync(file));
}

// A stand-in shell for the "inside the launcher" view: five news cards and a
// download in progress, so the screenshot shows the busy layout.
const FAKE_SHELL = `(() => {
  const listeners = new Map();
  let id = 0;
  const news = { slides_big: [
    { title: { en: 'The Ember Vale opens' }, tag: 'Update', date: '2026-12-01', url: 'https://example.invalid/a',
      description: { en: 'A new region rises from the ash: three dungeons, a world boss and a forge that remembers every blade it has made.' } },
    { title: 'Winter festival', tag: 'Event', date: '2026-12-20', description: 'Snow lanterns, a frozen market and rewards every day until the new year.' },
    { title: 'Guild wars season 4', date: '2026-11-15', image: '/brimholt/missing.jpg', description: 'Sign-ups are open.' },
  ], slides_small: [
    { title: 'Patch notes 1.2.1', tag: 'Patch', date: '2026-11-02', description: 'Balance changes for the mage and the warrior.' },
    { title: 'Maintenance', tag: 'Server', date: 'soon', description: 'The servers rest for an hour on Tuesday.' },
  ], social: { youtube: 'https://example.invalid/yt', instagram: 'https://example.invalid/ig' } };
  const answers = { fetch_news: news, 'app|version': '1.2.1', is_game_installed: true, is_game_running: false,
    'updater|check': null, 'event|unlisten': null, 'log|log': null };
  function emit(event, payload) { (listeners.get(event) || new Map()).forEach((h, i) => h({ event, id: i, payload })); }
  function invoke(cmd, args) {
    if (cmd === 'event|listen') return Promise.resolve(++id);
    if (cmd === 'start_patching') {
      setTimeout(() => emit('patch-progress', { status: 'downloading', current_file: 'data/maps/ember_vale.pak',
        files_total: 120, files_done: 37, bytes_downloaded: 734003200, bytes_total: 1288490189,
        speed_bps: 12400000, percent: 56.97, eta_seconds: 45 }), 50);
      return new Promise(() => {});
    }
    return cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject('unknown ' + cmd);
  }
  window.__B2_INTERNALS__ = { invoke, dispatchEvent: emit };
  window.__B2__ = { event: { listen: (event, handler) => invoke('event|listen', { event }).then((i) => {
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(i, handler);
    return () => listeners.get(event).delete(i);
  }) } };
})();`;

const FAMILIES = ['Open Sans', 'Cinzel', 'Font Awesome 7 Free', 'Font Awesome 7 Brands'];

async function check(browser, origin, run) {
  return run.splash ? checkSplash(browser, origin, run) : checkMain(browser, origin, run);
}

function watch(page, origin, problems) {
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith(origin + '/') && !/^(data|blob):/.test(url)) problems.push(`request left the page's origin: ${url}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
}

// The splash page on its own: the logo mid-animation, and gone by 2.5 s.
async function checkSplash(browser, origin, { name, width, height }) {
  const problems = [];
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  watch(page, origin, problems);
  await page.goto(`${origin}/splashscreen.html`, { waitUntil: 'load' });
  await page.waitForTimeout(1200);
  const shot = join(artifacts, `${name}.png`);
  await page.screenshot({ path: shot });
  await page.waitForTimeout(1500);
  const opacity = await page.evaluate(() => getComputedStyle(document.getElementById('splash')).opacity);
  if (opacity !== '0') problems.push(`splash logo still visible after 2.7 s (opacity ${opacity})`);
  await context.close();
  return { shot, problems };
}

async function checkMain(browser, origin, { name, width, height, lang, shell, open }) {
  const problems = [];
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript((l) => localStorage.setItem('app_lang', l), lang);
  if (shell) await context.addInitScript(FAKE_SHELL);
  const page = await context.newPage();
  watch(page, origin, problems);
  await page.goto(`${origin}/index.html`, { waitUntil: 'load' });
  await page.waitForSelector('.b2-bottom .b2-start');
  if (shell) await page.waitForSelector('.b2-card:nth-of-type(5)');
  if (shell) await page.waitForFunction(() => document.querySelector('.b2-state')?.textContent === 'Updating');
  if (open) await page.click('.b2-lang-btn');
  const result = await page.evaluate(async (families) => {
    await document.fonts.ready;
    const loaded = new Set([...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, '')));
    const missingIcons = [...document.querySelectorAll('i.fa-solid, i.fa-brands')]
      .filter((i) => {
        const c = getComputedStyle(i, '::before').content;
        return !c || c === 'none' || c === 'normal' || i.getBoundingClientRect().width === 0;
      })
      .map((i) => i.className);
    const stage = document.querySelector('.b2-app').getBoundingClientRect();
    const broken = [...document.images].filter((img) => img.complete && img.naturalWidth === 0).map((img) => img.src);
    return { missing: families.filter((f) => !loaded.has(f)), missingIcons, stage: [stage.width, stage.height], broken };
  }, FAMILIES);
  for (const f of result.missing) problems.push(`font not loaded: ${f}`);
  for (const i of result.missingIcons) problems.push(`icon without glyph: ${i}`);
  for (const b of result.broken) problems.push(`picture not shown: ${b}`);
  const [w, h] = result.stage.map(Math.round);
  if (w !== width || h !== height) problems.push(`stage is ${w}x${h}, expected ${width}x${height}`);
  await page.waitForTimeout(500); // the cards' move and the fonts' swap settle
  const shot = join(artifacts, `${name}.png`);
  await page.screenshot({ path: shot });
  await context.close();
  return { shot, problems };
}

const server = createServer(serve);
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;
mkdirSync(artifacts, { recursive: true });
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath: browserPath, args });
let failed = false;
try {
  for (const run of [
    { name: 'preview-1280x720', width: 1280, height: 720, lang: 'ro' },
    { name: 'preview-640x360', width: 640, height: 360, lang: 'ro' },
    { name: 'shell-downloading-1280x720', width: 1280, height: 720, lang: 'en', shell: true },
    { name: 'language-menu-1280x720', width: 1280, height: 720, lang: 'gr', open: true },
    { name: 'splash-490x244', width: 490, height: 244, splash: true },
  ]) {
    const { shot, problems } = await check(browser, origin, run);
    console.log(`${problems.length ? 'FAIL' : 'ok  '} ${run.name} -> ${shot}`);
    for (const p of problems) console.log(`     ${p}`);
    failed ||= problems.length > 0;
  }
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
