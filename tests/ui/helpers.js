'use strict';
// Shared pieces of the browser tests: the browser, the program's address and API probes.
const { spawn } = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BASE_URL = process.env.TESSVARK_URL;
const SCREENSHOT_DIR = path.resolve(__dirname, '../../build/ui-screenshots');
const NOT_AVAILABLE = 'This local function is not available in the native prototype.';

// How long a test waits for the page, the program or a stand-in before it calls the wait a failure.
// Generous on purpose: every wait ends as soon as its condition holds, so only a slow, busy
// machine (two cores and neighbours) ever waits long. Never a measure of speed.
const PATIENCE_MS = 60000;

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];

async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tessvark-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 720 },
  });
  // Every wait of a page (selectors, functions, requests, navigation) gets the same patience.
  context.setDefaultTimeout(PATIENCE_MS);
  return {
    context,
    close: async () => { await context.close(); fs.rmSync(profile, { recursive: true, force: true }); },
  };
}

// With TESSVARK_UI_CPU_SLOWDOWN=N every page runs N times slower than the machine allows (the
// browser's CPU throttling), as on a busy machine: a test that holds only while the page keeps up
// fails there at once instead of once in a while.
const CPU_SLOWDOWN = Number(process.env.TESSVARK_UI_CPU_SLOWDOWN || 1);

// Opens the interface (of the shared program unless another address is given) in a fresh page
// that records script errors, console errors and Content-Security-Policy violations. With
// `clock`, the page's timers run on a clock the test can pause.
async function openInterface(context, url = BASE_URL, { clock = false } = {}) {
  const page = await context.newPage();
  if (CPU_SLOWDOWN > 1) {
    const session = await context.newCDPSession(page);
    await session.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
  }
  if (clock) await page.clock.install();
  const report = { consoleErrors: [], pageErrors: [], cspViolations: [] };
  page.on('console', (message) => { if (message.type() === 'error') report.consoleErrors.push(message.text()); });
  page.on('pageerror', (error) => report.pageErrors.push(error.message));
  await page.exposeFunction('reportCspViolation', (text) => report.cspViolations.push(text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.reportCspViolation(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  await page.goto(url);
  return { page, report };
}

async function getJson(route) {
  const response = await fetch(new URL(route, BASE_URL));
  const text = await response.text();
  let body = null;
  try { body = JSON.parse(text); } catch (error) { body = text; }
  return { status: response.status, body };
}

// The reason to skip a test while the program does not serve a route yet, or null.
async function unavailableReason(route) {
  const { status, body } = await getJson(route);
  if (status === 503 && body && body.detail === NOT_AVAILABLE) {
    return `${route} still answers 503 "${NOT_AVAILABLE}"`;
  }
  return null;
}

async function waitFor(check, { timeout = PATIENCE_MS, interval = 250, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Lets the page's timers run again, on the machine's time: while they stood still the machine's
// time went on, and a page whose clock stays behind would see the times the program stamps in its
// future.
async function resumeClock(page) {
  await page.clock.resume();
  await page.clock.setSystemTime(Date.now());
}

// Records what the page shows as it changes, for a state too short-lived to be looked at after
// a wait: from now on, each change of the document reads `fields` ({ name: [selector, what] },
// `what` one of 'text', 'class' or 'class:NAME' for whether the node has that class; null for a
// node that is not there) and keeps every state that differs from the one before, in order.
// Tests assert on that record, which holds however late they look at it.
async function recordStates(page, fields) {
  const id = await page.evaluate((wanted) => {
    const read = () => Object.fromEntries(Object.entries(wanted).map(([name, [selector, what]]) => {
      const node = document.querySelector(selector);
      if (!node) return [name, null];
      if (what === 'text') return [name, node.textContent];
      if (what === 'class') return [name, node.className];
      return [name, node.classList.contains(what.slice('class:'.length))];
    }));
    const record = { states: [read()], last: '' };
    record.last = JSON.stringify(record.states[0]);
    record.observer = new MutationObserver(() => {
      const state = read();
      const text = JSON.stringify(state);
      if (text !== record.last) { record.states.push(state); record.last = text; }
    });
    record.observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
    window.testRecords = window.testRecords || [];
    return window.testRecords.push(record) - 1;
  }, fields);
  const states = () => page.evaluate((at) => window.testRecords[at].states, id);
  return {
    states,
    // What `find(states)` finds in the record, once it does (within `timeout`, PATIENCE_MS unless
    // given); a wait that fails says what the page showed last.
    until: async (find, what, { timeout = PATIENCE_MS } = {}) => {
      try {
        return await waitFor(async () => find(await states()), { what, timeout });
      } catch (error) {
        error.message += `; the last states shown: ${JSON.stringify((await states()).slice(-40))}`;
        throw error;
      }
    },
    stop: () => page.evaluate((at) => window.testRecords[at].observer.disconnect(), id),
  };
}

async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`) });
}

// Where a fraction of an element's box lies in the viewport, once the element is in view.
async function pointIn(locator, fx, fy) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  return { x: box.x + fx * box.width, y: box.y + fy * box.height };
}

async function dragMouse(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i += 1) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / 8, from.y + ((to.y - from.y) * i) / 8);
  }
  await page.mouse.up();
}

// axe-core's checks of the page as it stands, injected from the npm package (the page's
// Content-Security-Policy allows inline scripts); the violations as "rule: target, ..." texts.
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

async function axeViolations(page, rules) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.addScriptTag({ content: AXE_SOURCE });
  }
  const result = await page.evaluate(async (only) => {
    const options = only ? { runOnly: { type: 'rule', values: only } } : {};
    const outcome = await window.axe.run(document, options);
    return outcome.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, rules || null);
  return result;
}

module.exports = {
  BASE_URL, PATIENCE_MS, launchBrowser, openInterface, getJson, unavailableReason, waitFor, resumeClock, recordStates,
  screenshot, pointIn, dragMouse, axeViolations,
};

// Sends one request as the interface would: from its origin, with the token of its page.
async function request(method, route, body) {
  const page = await (await fetch(BASE_URL)).text();
  const token = /const CSRF_TOKEN = '([A-Za-z0-9_-]{43})'/.exec(page);
  const headers = { Origin: new URL(BASE_URL).origin, 'X-Tessvark-CSRF': token ? token[1] : '' };
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const response = await fetch(new URL(route, BASE_URL), init);
  const text = await response.text();
  let json = null;
  try { json = JSON.parse(text); } catch (error) { json = null; }
  return { status: response.status, body: json };
}

// As unavailableReason, for a route that only changes state: an empty body is refused before
// anything changes, or answered 503 while the route is not served yet.
async function unavailableFor(method, route) {
  const { status, body } = await request(method, route, '');
  if (status === 503 && body && body.detail === NOT_AVAILABLE) {
    return `${method} ${route} still answers 503 "${NOT_AVAILABLE}"`;
  }
  return null;
}

module.exports.request = request;
module.exports.unavailableFor = unavailableFor;

// Shows one of the page's tabs and waits until its panel is on screen.
async function showTab(page, name) {
  await page.click(`#tab-${name}`);
  await page.waitForSelector(`#panel-${name}:not([hidden])`);
}

// A UDP port on loopback that nothing listens on, or, with `hold`, one kept busy until released.
async function loopbackUdpPort(hold) {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => { socket.once('error', reject); socket.bind(0, '127.0.0.1', resolve); });
  const { port } = socket.address();
  const release = () => new Promise((resolve) => socket.close(resolve));
  if (!hold) await release();
  return { port, release };
}

// Starts an instance of the program of its own (TESSVARK_PROGRAM) on folders of its own under
// `work`, with `env` added to the environment; `prepare(dataFolder)` may plant files first.
// Resolves once it listens, with its address, its end (code, signal and standard error) and a
// stop that ends it with SIGTERM and waits until it has.
async function startOwnProgram(work, { env = {}, prepare } = {}) {
  const program = process.env.TESSVARK_PROGRAM;
  if (!program) throw new Error('TESSVARK_PROGRAM must name the program');
  const base = fs.mkdtempSync(path.join(work, 'program-'));
  const folders = {};
  for (const name of ['runtime', 'data', 'tmp']) {
    folders[name] = path.join(base, name);
    fs.mkdirSync(folders[name], { mode: 0o700 });
  }
  if (prepare) prepare(folders.data);
  const childEnv = { ...process.env, XDG_RUNTIME_DIR: folders.runtime, TMPDIR: folders.tmp, ...env };
  delete childEnv.DISPLAY;
  delete childEnv.WAYLAND_DISPLAY;
  const port = String(31000 + (process.pid % 900) * 10);
  const child = spawn(program, ['--no-browser', '--config', folders.data, '--preferred', port],
    { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  const urlFile = path.join(folders.data, 'tessvark-url');
  await waitFor(() => fs.existsSync(urlFile) && fs.readFileSync(urlFile, 'utf8'), { what: `the program's address (${stderr})` });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return exited;
  };
  return { url: fs.readFileSync(urlFile, 'utf8'), exited, stop, data: folders.data };
}

module.exports.showTab = showTab;
module.exports.startOwnProgram = startOwnProgram;
module.exports.loopbackUdpPort = loopbackUdpPort;

// Which zone list the API's zone routes work on: the source in use and the sport chosen.
async function zoneListInUse() {
  const status = (await getJson('/api/status')).body;
  const sport = (await getJson('/api/sports/selection')).body.selected_sport;
  return `${status.source_type}:${status.source_id}, sport ${sport || 'none'}`;
}

function zoneRoute(id) { return `/api/zones/${encodeURIComponent(id)}`; }

// What the API takes of a zone it lists: its place, its clock format (listed only when not
// "auto"; a zone that is no clock has none) and its processing and perspective where it has them.
function zoneBody(zone) {
  const body = { x: zone.x, y: zone.y, width: zone.width, height: zone.height, clock_format: zone.clock_format || 'auto' };
  if (zone.processing) body.processing = zone.processing;
  if (zone.perspective) body.perspective = zone.perspective;
  return body;
}

function samePlace(a, b) {
  return ['x', 'y', 'width', 'height'].every((member) => Math.abs(a[member] - b[member]) < 1e-9);
}

// Whether `zone` is as `found` was. A processing found unset cannot be unset again through the
// API; the zone then keeps the one it was given.
function asFound(zone, found) {
  const same = (member) => JSON.stringify(zone[member] ?? null) === JSON.stringify(found[member] ?? null);
  return samePlace(zone, found) && same('clock_format') && same('perspective') && (found.processing == null || same('processing'));
}

// Puts the zone list in use back to `found`: the zones made since go (by their own ids), those
// deleted since come back with their ids, and each zone's place, options and order are as found.
// Answers whether anything had to change.
async function putZonesBack(found) {
  const now = (await getJson('/api/zones')).body;
  const changes = [];
  for (const zone of now.filter((z) => !found.some((f) => f.id === z.id))) {
    changes.push(await request('DELETE', zoneRoute(zone.id)));
  }
  for (const zone of found) {
    const there = now.find((z) => z.id === zone.id);
    if (!there) changes.push(await request('POST', '/api/zones', { id: zone.id, role: zone.role, ...zoneBody(zone) }));
    else if (!asFound(there, zone)) changes.push(await request('PUT', zoneRoute(zone.id), zoneBody(zone)));
  }
  const order = (await getJson('/api/zones')).body.map((z) => z.id);
  if (order.join() !== found.map((z) => z.id).join()) {
    changes.push(await request('PUT', '/api/zones/order', { zone_ids: found.map((z) => z.id) }));
  }
  const refused = changes.filter((reply) => reply.status !== 200);
  if (refused.length) throw new Error(`the zones were not put back: ${JSON.stringify(refused.map((r) => r.body))}`);
  return changes.length > 0;
}

// The zones of the list in use as the test finds them, put back once it ends, however it ends:
// a test that fails half-way leaves no zone of its own behind and takes none that was there. A
// `page` that shows the zones is told of a change. They are put back into the list they were
// found in: a test that switches the source or the sport registers its way back first (hooks run
// in the order they were registered).
async function keepZones(t, page) {
  const list = await zoneListInUse();
  const found = (await getJson('/api/zones')).body;
  t.after(async () => {
    const now = await zoneListInUse();
    if (now !== list) throw new Error(`the zones of ${list} were not put back: ${now} is in use`);
    if ((await putZonesBack(found)) && page) await page.evaluate(() => loadZones());
  });
  return found;
}

// The zones each Example source starts with.
const EXAMPLE_ZONES = new Map(JSON.parse(fs.readFileSync(
  path.resolve(__dirname, '../../resources/ui/assets/example/factory-defaults.json'), 'utf8'))
  .profiles.map((profile) => [`${profile.source_type}:${profile.source_id}`, profile.zones]));

// Puts the zones of `roles` of the Example in use where the Example has them, making those that
// are missing: a test that reads the Example's values sets up the zones it reads, whatever a test
// before it left. A `page` that shows the zones is told of a change.
async function placeExampleZones(roles, page) {
  const status = (await getJson('/api/status')).body;
  const source = `${status.source_type}:${status.source_id}`;
  const made = EXAMPLE_ZONES.get(source);
  if (!made) throw new Error(`${source} is not an Example source`);
  const now = (await getJson('/api/zones')).body;
  const changes = [];
  for (const zone of made.filter((z) => roles.includes(z.role))) {
    const there = now.find((z) => z.role === zone.role);
    // A zone of the field under another id is taken out of the way first.
    if (there && there.id !== zone.id) changes.push(await request('DELETE', zoneRoute(there.id)));
    if (!there || there.id !== zone.id) {
      changes.push(await request('POST', '/api/zones', { id: zone.id, role: zone.role, ...zoneBody(zone) }));
    } else if (!samePlace(there, zone)) {
      changes.push(await request('PUT', zoneRoute(zone.id), zoneBody(zone)));
    }
  }
  const refused = changes.filter((reply) => reply.status !== 200);
  if (refused.length) throw new Error(`the Example's zones were not placed: ${JSON.stringify(refused.map((r) => r.body))}`);
  if (changes.length && page) await page.evaluate(() => loadZones());
}

// Resolves once `page` knows the zones of the list in use, as the API lists them: just after a
// switch of source the page may still hold the zones of the source before, and offer for a new
// zone a field that has one here.
async function pageKnowsZones(page) {
  const ids = (await getJson('/api/zones')).body.map((z) => z.id);
  await page.waitForFunction((wanted) => JSON.stringify(app.zones.map((z) => z.id)) === JSON.stringify(wanted), ids);
}

// The zone a page creates while `create()` runs, from the API's reply to its request: the id of
// the zone this test made, whatever other zone of the field there may be.
async function zoneCreatedBy(page, create) {
  const reply = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/zones');
  await create();
  const response = await reply;
  const body = await response.json().catch(() => null);
  if (response.status() !== 200 || !body || !body.zone) {
    throw new Error(`the page's new zone was refused: ${response.status()} ${JSON.stringify(body)}`);
  }
  return body.zone;
}

module.exports.keepZones = keepZones;
module.exports.placeExampleZones = placeExampleZones;
module.exports.zoneCreatedBy = zoneCreatedBy;
module.exports.pageKnowsZones = pageKnowsZones;
