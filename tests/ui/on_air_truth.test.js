'use strict';
// What the page shows on air is true: a lost feed is never shown live, the arrow keys move a zone
// only from the zone, the picture or the zone's own button, messages about another source or a
// program that has gone do not linger, and another client's streams do not grey the tiles. Each
// test starts from the Example picture and leaves the program as it found it.
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  BASE_URL, PATIENCE_MS, launchBrowser, openInterface, getJson, request, waitFor, recordStates, axeViolations, showTab,
  loopbackUdpPort, screenshot, keepZones, placeExampleZones, pageKnowsZones,
} = require('./helpers');
const { startVmixStandIn, INPUT_KEY } = require('./vmix_stand_in');

const EXAMPLE_PICTURE = path.resolve(__dirname, '../../resources/ui/assets/example/1.jpg');
const HELD_TEXT = 'No picture · last values held';
const EMPTY = '—';
let browser;
let page;
let report;

async function useExamplePicture() {
  await request('POST', '/api/source/srt/listening', { listening: false });
  assert.equal((await request('PUT', '/api/source', { type: 'example', id: 'example-1' })).status, 200);
  await placeExampleZones(['home_score'], page);
  await exampleSettled();
}

// Resolves once the page shows the Example settled on air: the status it shows is the Example's
// own, online, and its values have come on the stream. "Live" alone is not enough: just after a
// switch the page may still say "Live" for the source before, and then, having heard of the switch,
// clear the tiles, open a new stream and show the new source as stale for a moment.
function exampleSettled() {
  return page.waitForFunction((empty) => document.getElementById('stream-text').textContent === 'Live'
    && document.getElementById('signal-text').textContent === 'Example 1 · online'
    && document.querySelector('#tiles [data-key="home"] .value').textContent !== empty, EMPTY);
}

// The real ffmpeg as the SRT caller to `port`, sending the Example picture as H.264 through the
// video filter `filter`, if any, until it is killed.
function startSrtSender(port, filter) {
  const sender = spawn('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-re', '-loop', '1', '-framerate', '25',
    '-i', EXAMPLE_PICTURE, ...(filter ? ['-vf', filter] : []), '-c:v', 'libx264', '-preset', 'ultrafast',
    '-tune', 'zerolatency', '-pix_fmt', 'yuv420p', '-g', '25', '-f', 'mpegts', `srt://127.0.0.1:${port}?mode=caller`],
  { stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => sender.on('exit', resolve));
  return {
    stop: async () => {
      if (sender.exitCode === null && sender.signalCode === null) sender.kill('SIGKILL');
      await exited;
    },
  };
}

before(async () => {
  assert.ok(BASE_URL, 'TESSVARK_URL must name the running program');
  browser = await launchBrowser();
  ({ page, report } = await openInterface(browser.context));
  await page.waitForSelector('#tiles .tile');
  await useExamplePicture();
});

after(async () => {
  if (browser) await browser.close();
});

// The SRT listener as the source, reading the Example picture with the zones and corners of the
// Example still and listening on a free port of 127.0.0.1; `send(filter)` starts ffmpeg as its
// caller. After the test the sender is stopped, the listener's zones and corners are its own
// again and the Example's values are on the page.
async function srtReadingTheStill(t) {
  assert.equal((await request('PUT', '/api/source', { type: 'example', id: 'example-2' })).status, 200);
  const still = (await getJson('/api/zones')).body;
  const corners = (await getJson('/api/source/geometry')).body.points;
  assert.equal((await request('PUT', '/api/source', { type: 'srt', id: 'srt' })).status, 200);
  const ownCorners = (await getJson('/api/source/geometry')).body.points;
  const own = (await getJson('/api/zones')).body;
  const added = still.filter((z) => !own.some((o) => o.id === z.id));
  const made = [];
  let sender = null;
  t.after(async () => {
    if (sender) await sender.stop();
    await request('PUT', '/api/source', { type: 'srt', id: 'srt' });
    for (const id of made) await request('DELETE', `/api/zones/${encodeURIComponent(id)}`);
    await request('PUT', '/api/source/geometry', { points: ownCorners });
    await useExamplePicture();
  });
  for (const { id, role, x, y, width, height } of added) {
    const reply = await request('POST', '/api/zones', { id, role, x, y, width, height });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    made.push(reply.body.zone.id);
  }
  assert.equal((await request('PUT', '/api/source/geometry', { points: corners })).status, 200);
  await page.waitForFunction(() => document.getElementById('signal-text').textContent.startsWith('SRT listener'));
  await page.evaluate(() => loadZones());
  const port = (await loopbackUdpPort()).port;
  assert.equal((await request('PUT', '/api/source/srt', { bind_address: '127.0.0.1', port })).status, 200);
  assert.equal((await request('POST', '/api/source/srt/listening', { listening: true })).status, 200);
  return { send: (filter) => { sender = startSrtSender(port, filter); return sender; } };
}

test('a lost SRT feed is never shown live: the header and the tiles say the last values are held', async (t) => {
  const sender = (await srtReadingTheStill(t)).send();
  await page.waitForFunction((empty) => document.getElementById('signal-text').textContent === 'SRT listener · live'
    && document.getElementById('stream-text').textContent === 'Live' && document.getElementById('stream-dot').className === 'dot ok'
    && document.querySelector('#tiles [data-key="home"] .value').textContent !== empty, EMPTY);
  const home = await page.locator('#tiles [data-key="home"] .value').textContent();
  // The header, the tiles and the note over them from here on: the amber of a source that may come
  // back lasts only until it is offline, so it is asserted from this record.
  const shown = await recordStates(page, {
    stream: ['#stream-text', 'text'], dot: ['#stream-dot', 'class'], signal: ['#signal-text', 'text'],
    tilesHeld: ['#tiles', 'class:held'], note: ['#held-note', 'text'], home: ['#tiles [data-key="home"] .value', 'text'],
  });
  t.after(() => shown.stop());

  await sender.stop();
  const states = await shown.until((all) => all.some((s) => s.signal.endsWith('offline')) && all, 'the source offline');
  const lost = states.findIndex((s) => s.stream !== 'Live');
  assert.ok(lost > 0, `shown live, then not: ${JSON.stringify(states)}`);
  const headers = states.slice(lost).map((s) => s.stream).filter((text, i, all) => i === 0 || text !== all[i - 1]);
  t.diagnostic(`the header once the feed was lost: ${headers.join(' → ')}`);
  // Held from the moment the page shows the feed lost: amber while the source may come back, red
  // once it is offline, with the values read last. (When the caller's connection times out, the
  // picture the decoder still held comes out as a new one, and the header says "Live" for it.)
  for (const state of states.slice(lost).filter((s) => s.stream !== 'Live')) {
    const why = JSON.stringify(state);
    assert.equal(state.stream, HELD_TEXT, why);
    assert.equal(state.dot, state.signal.endsWith('offline') ? 'dot bad' : 'dot warn', why);
    assert.ok(state.tilesHeld, why);
    assert.match(state.note, /^No picture for \d+ s: these are the last values read, and vMix keeps showing them\.$/, why);
    assert.equal(state.home, home, `the values held are still shown: ${why}`);
  }
  assert.equal(states[lost].dot, 'dot warn', `amber first: ${JSON.stringify(states[lost])}`);
  assert.deepEqual(await axeViolations(page, ['color-contrast', 'aria-allowed-role', 'nested-interactive']), []);
});

// A box of `colour` (0xRRGGBB) over the clock of the Example picture for 4 s of every 8: of its
// digits' amber, a glove, glare or a graphic in front of a running clock; of its board's colour,
// a sleeve.
function clockCover(colour) {
  return `drawbox=x=470:y=140:w=420:h=180:color=${colour}@1:t=fill:enable='gte(mod(t,8),4)'`;
}

// What the tile says of each: a reading that is no digit is worth the operator's eye once the value
// is gone; only the board's background may be a blank field, which is no fault.
const COVERS = [
  { name: "the digits' colour", colour: '0xFFBC34', reason: null, warnedWhenGone: true },
  { name: "the board's colour", colour: '0x121615', reason: "background only (a blank field, or a cover of the board's colour)",
    warnedWhenGone: false },
];
for (const cover of COVERS) test(`a clock covered in ${cover.name} stays on air only marked as held with the reason, then goes with the reason, and vMix gets one empty text`, async (t) => {
  const feed = await srtReadingTheStill(t);
  const saved = (await getJson('/api/v1/outputs/vmix')).body.config;
  const vmix = await startVmixStandIn();
  t.after(async () => {
    await request('PUT', '/api/v1/outputs/vmix', { enabled: saved.enabled, host: saved.host, port: saved.port, outputs: saved.outputs });
    await vmix.close();
  });
  assert.equal((await request('PUT', '/api/v1/outputs/vmix', { enabled: true, host: '127.0.0.1', port: vmix.port,
    outputs: [{ input_key: INPUT_KEY, mappings: [{ source: 'clock', field: 'Clock.Text' }] }] })).status, 200);

  // What the clock's tile and its row in the zone list show, from before the first picture on:
  // the held mark lasts only a moment, so it is asserted from this record, never from a look at
  // the page that may come after it has gone.
  const shown = await recordStates(page, {
    value: ['#tiles [data-key="clock"] .value', 'text'],
    held: ['#tiles [data-key="clock"]', 'class:held'],
    since: ['#tiles [data-key="clock"] .since', 'text'],
    warned: ['#tiles [data-key="clock"] .since', 'class:reason'],
    pictureLost: ['#tiles', 'class:held'],
    listed: ['[data-zone-row="clock"] .zone-value', 'text'],
  });
  t.after(() => shown.stop());
  feed.send(clockCover(cover.colour));

  // A cover whose hold the page marked: the clock read unmarked, then held, and held only, until it
  // went. The page hears of the doubt from its status polls, a few times a second, while the value
  // comes on the stream: on a busy machine a poll may fall after a cover's hold has ended, and that
  // cover's value goes unmarked; a machine that reads few pictures may read the clock again before
  // a cover's hold has run out, and that value never goes. Each cover of the next few minutes is
  // another chance.
  const cycle = await shown.until((states) => {
    for (let gone = 0; gone < states.length; gone += 1) {
      let held = gone;
      while (held > 0 && states[held - 1].held) held -= 1;
      const read = states[held - 1];
      if (states[gone].value === EMPTY && held < gone && read && read.value === '8:42') {
        return { held: states.slice(held, gone), gone: states[gone] };
      }
    }
    return null;
  }, 'the clock read, held and gone', { timeout: 5 * PATIENCE_MS });
  await screenshot(page, `clock-held-in-doubt-${cover.colour}`);
  for (const held of cycle.held) {
    const why = `${JSON.stringify(held)} while covered`;
    assert.equal(held.value, '8:42', `the last value stands while it is held: ${why}`);
    assert.ok(held.held && held.warned, `marked held, as a warning: ${why}`);
    assert.match(held.since, /^held · .+/, why);
    if (cover.reason) assert.equal(held.since, `held · ${cover.reason}`, why);
    assert.equal(held.listed, `8:42${held.since}`, `the zone list says the same: ${why}`);
    assert.ok(!held.pictureLost, `the picture is not lost: ${why}`);
  }
  const reason = cycle.held[cycle.held.length - 1].since.slice('held · '.length);
  const { gone } = cycle;
  assert.deepEqual([gone.held, gone.since, gone.warned, gone.listed], [false, reason, cover.warnedWhenGone, `${EMPTY}${reason}`],
    `the value went with the reason it was held for: ${JSON.stringify(gone)}`);

  // On vMix, from the clock's first value on: one empty text when it went, then the value again
  // once uncovered.
  const clockTexts = () => vmix.calls.filter((c) => c.field === 'Clock.Text').map((c) => c.value);
  const sent = await waitFor(() => {
    const texts = clockTexts();
    const first = texts.indexOf('8:42');
    const back = texts.indexOf('8:42', first + 1);
    return first >= 0 && back > first && texts.slice(first, back + 1);
  }, { what: 'the clock back on vMix once uncovered' });
  assert.equal(sent.filter((v) => v === '').length, 1, `one empty text: ${JSON.stringify(sent)}`);
  assert.deepEqual(report.pageErrors, []);
});

test('the arrow keys move a zone only from the zone, the picture or its button in the list; Shift goes ten times as far, Ctrl resizes', async (t) => {
  await placeExampleZones(['clock'], page);
  const clock = (await keepZones(t, page)).find((z) => z.id === 'clock');
  await showTab(page, 'zones');
  await page.waitForSelector('#zone-img:not(.hidden)');
  await page.click('[data-zone-row="clock"] button');
  await page.waitForSelector('#zone-editor:not(.hidden)');

  const saves = [];
  const noteSave = (r) => { if (r.method() === 'PUT' && new URL(r.url()).pathname === '/api/zones/clock') saves.push(r.url()); };
  page.on('request', noteSave);
  t.after(() => page.off('request', noteSave));
  // As one does to scroll: the heading is clicked, then ArrowDown three times.
  await page.click('#panel-zones h2');
  for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowDown');
  assert.deepEqual(await page.evaluate(() => { const z = app.zones.find((zone) => zone.id === 'clock'); return [z.x, z.y]; }),
    [clock.x, clock.y], 'the zone stays where it is');

  const steps = [
    ['[data-zone-row="clock"] button', 'ArrowRight', { x: 0.002 }],
    ['#zone-pic', 'Shift+ArrowDown', { y: 0.02 }],
    ['#zone-overlay [data-focus-key="zone-box:clock"]', 'Control+ArrowLeft', { width: -0.002 }],
    ['#zone-overlay [data-focus-key="zone-box:clock"]', 'Control+Shift+ArrowUp', { height: -0.02 }],
  ];
  const rect = () => page.evaluate(() => { const z = app.zones.find((zone) => zone.id === 'clock'); return { x: z.x, y: z.y, width: z.width, height: z.height }; });
  let expected;
  for (const [target, key, change] of steps) {
    const before = await rect();
    await page.focus(target);
    await page.keyboard.press(key);
    const now = await rect();
    for (const member of ['x', 'y', 'width', 'height']) {
      const wanted = before[member] + (change[member] || 0);
      assert.ok(Math.abs(now[member] - wanted) < 1e-4, `${key} on ${target}: ${member} ${now[member]}, expected ${wanted}`);
    }
    expected = now;
  }
  await waitFor(async () => {
    const saved = (await getJson('/api/zones')).body.find((z) => z.id === 'clock');
    return Math.abs(saved.y - expected.y) < 1e-4 && Math.abs(saved.height - expected.height) < 1e-4;
  }, { what: 'the keyboard moves saved' });
  assert.ok(saves.length >= 1);
});

test('after a confirmed Delete the focus goes to the neighbouring zone in the list, or to "Add zone"', async (t) => {
  await showTab(page, 'zones');
  const zones = await keepZones(t, page);
  const free = ['home_timeouts', 'guest_timeouts'].filter((role) => !zones.some((z) => z.role === role));
  assert.equal(free.length, 2, 'two fields without a zone');
  const made = [];
  for (const role of free) {
    const reply = await request('POST', '/api/zones', { id: role, role, x: 0.1, y: 0.1, width: 0.1, height: 0.1 });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    made.push(reply.body.zone.id);
  }
  await page.evaluate(() => loadZones());
  const order = await page.evaluate(() => app.zones.map((z) => z.id));
  // Only the zones this test made are deleted: they come last in the list.
  assert.deepEqual(order.slice(-2), made);
  const last = order[order.length - 1];
  const before = order[order.length - 2];

  for (const [id, focused] of [[before, `zone-select:${last}`], [last, `zone-select:${order[order.length - 3]}`]]) {
    await page.click(`[data-zone-row="${id}"] button[aria-label^="Delete"]`);
    await page.click(`[data-zone-row="${id}"] button[aria-label^="Confirm delete"]`);
    await page.waitForFunction((gone) => !document.querySelector(`[data-zone-row="${gone}"]`), id);
    await page.waitForFunction((key) => document.activeElement && document.activeElement.dataset.focusKey === key, focused);
  }
});

test('"Corners saved." goes with its source, and a source chosen in another window brings its zones and corners', async (t) => {
  await showTab(page, 'source');
  await page.click('#geometry-save');
  await page.waitForFunction(() => document.getElementById('geometry-msg').textContent === 'Corners saved.');
  t.after(useExamplePicture);
  // Another client chooses the SRT listener, whose zones and corners are its own.
  assert.equal((await request('PUT', '/api/source', { type: 'srt', id: 'srt' })).status, 200);
  const zones = (await getJson('/api/zones')).body.map((z) => z.id);
  await page.waitForFunction(() => document.getElementById('geometry-msg').textContent === '');
  await page.waitForFunction((ids) => JSON.stringify(app.zones.map((z) => z.id)) === JSON.stringify(ids), zones);
});

test('a late reply about the source before never brings back its zones, corners or "Hide empty values"', async (t) => {
  // The SRT listener hides empty values while the Example shows them, until the test ends.
  let srtHidden;
  let other = null;
  let release = () => {};
  t.after(async () => {
    release();
    if (other) await other.close();
    if (srtHidden !== undefined) {
      await request('PUT', '/api/source', { type: 'srt', id: 'srt' });
      await request('PUT', '/api/zones/hide-empty', { enabled: srtHidden });
      // The page follows the switch back only from a source it has seen.
      await page.waitForFunction(() => document.getElementById('signal-text').textContent.startsWith('SRT listener'));
    }
    await useExamplePicture();
  });
  const shownOf = async () => ({
    zones: (await getJson('/api/zones')).body.map((z) => z.id),
    corners: (await getJson('/api/source/geometry')).body.points,
    hideEmpty: (await getJson('/api/zones/hide-empty')).body.enabled,
  });
  const example = await shownOf();
  const released = new Promise((resolve) => { release = resolve; });
  // A page in a browser of its own (a clock stands still for every page of a browser) whose
  // timers stand still once it shows the Example, with no status read under way: only the reads
  // this test starts are made.
  other = await launchBrowser();
  const { page: late } = await openInterface(other.context, BASE_URL, { clock: true });
  const onPage = () => late.evaluate(() => ({ zones: app.zones.map((z) => z.id), corners: app.geometry, hideEmpty: app.hideEmpty }));
  await waitFor(async () => JSON.stringify(await onPage()) === JSON.stringify(example), { what: 'the Example on the page' });
  await late.clock.pauseAt(Date.now() + 1000);
  await late.waitForFunction(() => !app.statusPolling);

  // The reads started while the SRT listener is in use are answered at once, and their replies
  // held until the Example is back and the page has read it again.
  const ROUTES = ['/api/zones', '/api/source/geometry', '/api/zones/hide-empty'];
  const held = [];
  await late.route((url) => ROUTES.includes(url.pathname), async (route) => {
    if (held.length === ROUTES.length) { await route.continue(); return; }
    const response = await route.fetch();
    held.push(route.request().url());
    await released;
    await route.fulfill({ response });
  });
  assert.equal((await request('PUT', '/api/source', { type: 'srt', id: 'srt' })).status, 200);
  srtHidden = (await getJson('/api/zones/hide-empty')).body.enabled;
  assert.equal((await request('PUT', '/api/zones/hide-empty', { enabled: !example.hideEmpty })).status, 200);
  const srt = await shownOf();
  for (const member of ['zones', 'corners', 'hideEmpty']) assert.notDeepEqual(srt[member], example[member], member);
  await late.evaluate(() => { window.lateReads = Promise.all([loadZones(), loadGeometry(), loadHideEmpty()]); });
  await waitFor(() => held.length === ROUTES.length, { what: 'the reads of the SRT listener\'s zones, corners and preference' });

  assert.equal((await request('PUT', '/api/source', { type: 'example', id: 'example-1' })).status, 200);
  await late.evaluate(() => Promise.all([loadZones(), loadGeometry(), loadHideEmpty()]));
  assert.deepEqual(await onPage(), example, 'the Example read again');
  release();
  await late.evaluate(() => window.lateReads);
  assert.deepEqual(await onPage(), example, 'the late replies changed nothing');
  assert.equal(await late.locator('#hide-empty').isChecked(), example.hideEmpty);
});

test('"Use this sport" names the zones it takes out of use and says they come back', async (t) => {
  const selection = (await getJson('/api/sports/selection')).body.selected_sport;
  t.after(() => selection && request('PUT', '/api/sports/selection', { sport: selection }));
  await showTab(page, 'sport');
  // The page knows the zones of the source in use (a test before may have changed it).
  await pageKnowsZones(page);
  await page.selectOption('#sport-select', 'soccer');
  await page.click('#sport-apply');
  await page.waitForFunction(() => document.getElementById('sport-msg').textContent.startsWith('Sport set to Soccer.'));
  let message = '';
  await waitFor(async () => (message = await page.locator('#sport-msg').textContent()).includes('come back'),
    { what: 'the zones out of use named' }).catch(() => {});
  assert.match(message, /^Sport set to Soccer\. Soccer has no .+: (that zone is out of use and comes back with a sport that has it|those zones are out of use and come back with a sport that has them)\.$/);
});

test('vMix: "Map fields" twice keeps one block, and a program that has gone is not shown as connected', async (t) => {
  const saved = (await getJson('/api/v1/outputs/vmix')).body.config;
  const vmix = await startVmixStandIn();
  t.after(async () => {
    await page.unroute('**/api/**');
    await request('PUT', '/api/v1/outputs/vmix', { enabled: saved.enabled, host: saved.host, port: saved.port, outputs: saved.outputs });
    await page.evaluate(() => loadVmix());
    await vmix.close();
  });
  await showTab(page, 'vmix');
  await page.evaluate(() => { app.vmixOutputs = []; renderVmixOutputs(); });
  await page.fill('#vmix-host', '127.0.0.1');
  await page.fill('#vmix-port', String(vmix.port));
  await page.click('#vmix-discover');
  await page.waitForFunction(() => document.getElementById('vmix-msg').textContent.includes('inputs found'));
  await page.click('button[aria-label="Map fields of Scoreboard.gtzip"]');
  await page.click('button[aria-label="Map fields of Scoreboard.gtzip"]');
  assert.equal(await page.locator('#vmix-outputs .card[data-output]').count(), 1);
  assert.match(await page.locator('#vmix-msg').textContent(), /mapped already/);
  assert.ok(await page.evaluate(() => document.getElementById('vmix-outputs').contains(document.activeElement)));

  await page.check('#vmix-switch');
  await page.click('#vmix-save');
  await page.waitForFunction(() => document.getElementById('vmix-text').textContent === 'vMix connected');
  // The page's requests fail as if the program had quit.
  await page.route('**/api/**', (route) => route.abort());
  await page.waitForFunction(() => document.getElementById('vmix-text').textContent === 'vMix: Tessvark does not answer');
  assert.equal(await page.locator('#vmix-dot').getAttribute('class'), 'dot bad');
});

// Another local program that opens a stream every `everyMs`, closing its last one first or not;
// `opened()` counts the streams it has asked for.
function startStreamChurn(everyMs, closeLast) {
  const open = [];
  let opened = 0;
  const timer = setInterval(() => {
    if (closeLast && open.length) open.shift().destroy();
    const req = http.get(new URL('/api/ui/state/stream', BASE_URL), (res) => { res.resume(); });
    req.on('error', () => {});
    open.push(req);
    opened += 1;
  }, everyMs);
  return { opened: () => opened, stop: () => { clearInterval(timer); for (const req of open) req.destroy(); } };
}

// The state streams a page opens from now on, as its browser sees them (status and the number of
// scoreboard events each brought), in the order it opened them.
async function streamsOf(onPage) {
  const session = await browser.context.newCDPSession(onPage);
  const streams = new Map();
  session.on('Network.requestWillBeSent', (event) => {
    if (new URL(event.request.url).pathname === '/api/ui/state/stream') streams.set(event.requestId, { status: 0, values: 0 });
  });
  session.on('Network.responseReceived', (event) => {
    if (streams.has(event.requestId)) streams.get(event.requestId).status = event.response.status;
  });
  session.on('Network.eventSourceMessageReceived', (event) => {
    if (streams.has(event.requestId) && event.eventName === 'scoreboard') streams.get(event.requestId).values += 1;
  });
  await session.send('Network.enable');
  return { list: () => [...streams.values()], detach: () => session.detach() };
}

const CHURNED_STREAMS = 50;

for (const [what, closeLast] of [['reconnects', true], ['leaves its streams open', false]]) {
  test(`the tiles stay unmarked while another client ${what} every 100 ms`, async (t) => {
    // Any mark recorded from here on is the other client's doing, not the last test's switch.
    await placeExampleZones(['home_score'], page);
    await exampleSettled();
    const streams = await streamsOf(page);
    t.after(() => streams.detach());
    // Every change of the mark, rather than looks at the page that a short mark may fall between.
    const shown = await recordStates(page, { stale: ['#tiles', 'class:stale'], stream: ['#stream-text', 'text'] });
    t.after(() => shown.stop());

    const churn = startStreamChurn(100, closeLast);
    t.after(churn.stop);
    await waitFor(() => churn.opened() >= CHURNED_STREAMS, { what: `${CHURNED_STREAMS} streams of the other client` });
    churn.stop();
    // The page's last stream, if another client's took its place, has brought values.
    await waitFor(() => { const list = streams.list(); return !list.length || list[list.length - 1].values > 0; },
      { what: 'values on the page\'s last stream' });

    const opened = streams.list();
    t.diagnostic(`the page opened ${opened.length} streams while the other client opened ${churn.opened()}`);
    assert.deepEqual(opened.filter((s) => s.status !== 200 || s.values === 0), [], 'every stream the page opened brought values');
    if (!closeLast) assert.ok(opened.length > 0, 'the other client\'s streams took the page\'s place');
    assert.deepEqual(await shown.states(), [{ stale: false, stream: 'Live' }], 'the tiles never marked, the stream always live');
    assert.deepEqual(report.pageErrors, []);
  });
}
