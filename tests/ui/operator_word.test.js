'use strict';
// Nothing reaches vMix without the operator's word, and the page tells what is so: a switch of
// source or sport while the output sends is asked for (and says whether the SRT listener listens
// again), the sport in use is not asked for again, a zone goes only by its confirmation, never by
// a second press or click of what asked, a saved vMix host shows its state at once, a vMix whose
// document cannot be read is told apart from one that fails, a mapping to a field the title lacks
// is shown as failing on every page, "Map fields" and a new zone leave the
// keyboard somewhere safe, and the live panel shows the tiles of the sport's values only. Each test
// starts from the Example video and leaves the program as it found it.
const http = require('node:http');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  BASE_URL, launchBrowser, openInterface, getJson, request, waitFor, axeViolations, showTab, loopbackUdpPort,
  keepZones, zoneCreatedBy, pageKnowsZones,
} = require('./helpers');
const { startVmixStandIn, INPUT_KEY } = require('./vmix_stand_in');

let browser;
let page;
let report;

async function sourceInUse() {
  const status = (await getJson('/api/status')).body;
  return `${status.source_type}:${status.source_id}`;
}

async function useExampleVideo() {
  await request('POST', '/api/source/srt/listening', { listening: false });
  assert.equal((await request('PUT', '/api/source', { type: 'example', id: 'example-1' })).status, 200);
  await page.waitForFunction(() => document.getElementById('stream-text').textContent === 'Live');
}

// Saves a vMix configuration that sends to the stand-in's title, and puts it back afterwards.
async function sendToStandIn(t, vmix, mappings, enabled = true) {
  const saved = (await getJson('/api/v1/outputs/vmix')).body.config;
  t.after(async () => {
    await request('PUT', '/api/v1/outputs/vmix', { enabled: saved.enabled, host: saved.host, port: saved.port, outputs: saved.outputs });
    await vmix.close();
  });
  const reply = await request('PUT', '/api/v1/outputs/vmix', {
    enabled, host: '127.0.0.1', port: vmix.port,
    outputs: [{ input_key: INPUT_KEY, input_title: 'Scoreboard.gtzip', input_type: 'GT', mappings }],
  });
  assert.equal(reply.status, 200, JSON.stringify(reply.body));
  return reply.body;
}

// The methods of the page's requests to `route`, noted as the page sends them, until the test ends.
function pageRequests(t, route) {
  const methods = [];
  const note = (r) => { if (new URL(r.url()).pathname === route) methods.push(r.method()); };
  page.on('request', note);
  t.after(() => page.off('request', note));
  return methods;
}

// Resolves once every request the page has sent so far has been noted: the page's requests are
// reported in the order it sends them, and this one is sent last.
async function pageRequestsNoted() {
  const marker = `/api/health?noted=${Date.now()}`;
  const seen = page.waitForRequest((r) => r.url().endsWith(marker));
  await page.evaluate((url) => fetch(url), marker);
  await seen;
}

// With the output off nothing is on air: `choose` switches at once (one PUT among the page's
// `requests`), and nothing is asked.
async function switchesUnasked(requests, asked, choose) {
  assert.equal((await request('PUT', '/api/v1/outputs', { vmix: false })).status, 200);
  const before = requests.length;
  await choose();
  await waitFor(async () => requests.length > before || asked(), { what: 'the switch with the output off' });
  assert.deepEqual(requests.slice(before), ['PUT']);
  assert.ok(!(await asked()));
}

// The program's values as its state stream brings them, from now until the test ends: for each
// state key of `keys`, its values in the order they came (null for none). Resolves once the
// stream has brought the state it opened with; the stream refuses a client, or ends, while the
// program has no values to give (a moment after a sport is chosen), so it is asked again.
async function streamedValues(t, keys) {
  const open = () => new Promise((resolve, reject) => {
    const record = { ended: false, values: Object.fromEntries(keys.map((key) => [key, []])) };
    const req = http.get(new URL('/api/ui/state/stream', BASE_URL), (res) => {
      if (res.statusCode !== 200) {
        res.resume();
        resolve(null);
        return;
      }
      res.setEncoding('utf8');
      let text = '';
      res.on('data', (chunk) => {
        text += chunk;
        for (let end = text.indexOf('\n\n'); end >= 0; end = text.indexOf('\n\n')) {
          const data = text.slice(0, end).split('\n').find((line) => line.startsWith('data: '));
          text = text.slice(end + 2);
          if (!data) continue;
          const state = JSON.parse(data.slice('data: '.length));
          for (const key of keys) record.values[key].push(state[key] ?? null);
          resolve(record);
        }
      });
      res.on('close', () => {
        record.ended = true;
        resolve(null);
      });
      t.after(() => req.destroy());
    });
    req.on('error', reject);
  });
  return waitFor(open, { what: 'the state stream' });
}

// How often a field went from a value to none in `values`, counted from its first value on.
function timesEmptied(values, empty) {
  const from = values.findIndex((value) => !empty(value));
  if (from < 0) return 0;
  let count = 0;
  values.forEach((value, index) => { if (index > from && empty(value) && !empty(values[index - 1])) count += 1; });
  return count;
}

// What the stand-in's SetText calls hold beyond the changes of the values: from `from` on, a
// field's value sent again unchanged (as after a switch, which sends every field); from the
// field's first value at `counted` or later, the field emptied more often than the program's own
// values emptied it (as by a clear). The values' own changes (a hold that ends, the clip starting
// over) may empty a field, and vMix gets one empty text each time at the most: counted, not timed,
// so that neither how late either side came nor a field empty when the count began decides.
// `streamed` (streamedValues, opened when the stand-in had `counted` calls) holds the values of
// the state keys that `keyOfField` gives for the fields.
function beyondTheChanges(calls, from, streamed, counted, keyOfField) {
  const found = [];
  const last = new Map();
  calls.forEach((call, index) => {
    if (index >= from && call.value && last.get(call.field) === call.value) found.push(`${call.field} "${call.value}" again`);
    last.set(call.field, call.value);
  });
  for (const [field, key] of Object.entries(keyOfField)) {
    const sent = timesEmptied(calls.slice(counted).filter((call) => call.field === field).map((call) => call.value),
      (text) => !text);
    const own = timesEmptied(streamed.values[key], (value) => value === null);
    if (sent > own) found.push(`${field} emptied ${sent}× where the values emptied it ${own}×`);
  }
  return found;
}

// The number of clock values that reached the stand-in from `from` on.
function clockTicks(calls, from) {
  return calls.slice(from).filter((c) => c.field === 'Clock.Text' && c.value).length;
}

// The keys of the tiles in the live panel, in their order.
function tileKeys(onPage) {
  return onPage.locator('#tiles .tile').evaluateAll((tiles) => tiles.map((tile) => tile.dataset.key));
}

before(async () => {
  assert.ok(BASE_URL, 'TESSVARK_URL must name the running program');
  browser = await launchBrowser();
  ({ page, report } = await openInterface(browser.context));
  await page.waitForSelector('#tiles .tile');
  await useExampleVideo();
});

after(async () => {
  if (browser) await browser.close();
});

test('a source switch while vMix output sends is asked for first; "Keep current source" changes nothing', async (t) => {
  const vmix = await startVmixStandIn();
  await sendToStandIn(t, vmix, [{ source: 'home_score', field: 'Home.Text' }, { source: 'clock', field: 'Clock.Text' }]);
  t.after(useExampleVideo);
  await waitFor(() => vmix.calls.some((c) => c.field === 'Clock.Text' && c.value), { what: 'the clock on air' });
  await showTab(page, 'source');
  const changes = pageRequests(t, '/api/source');
  const asked = () => page.locator('#source-switch-confirm').isVisible();

  const ways = [
    ['"Use this source"', 'example:example-2', 'using Example 2 — still picture blanks every mapped vMix field now and then sends its values',
      async (value) => { await page.check(`input[name=source][value="${value}"]`); await page.click('#source-use'); }, '#source-use'],
    ['Enter in the list', 'example:example-2', 'using Example 2',
      async (value) => { await page.check(`input[name=source][value="${value}"]`); await page.keyboard.press('Enter'); },
      'input[name=source][value="example:example-1"]'],
    ['"No source"', 'none:', 'choosing no source blanks every mapped vMix field now',
      async (value) => { await page.check(`input[name=source][value="${value}"]`); await page.click('#source-use'); }, '#source-use'],
  ];
  for (const [way, value, says, choose, focusAfter] of ways) {
    await choose(value);
    // Whichever comes first: the question, or the switch made without one.
    await waitFor(async () => changes.length > 0 || asked(), { what: `the question after ${way}` });
    assert.deepEqual(changes, [], `${way}: nothing is switched before the answer`);
    assert.ok((await page.locator('#source-switch-text').textContent()).includes(says), way);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'source-switch-keep', `${way}: the safe answer has the focus`);
    assert.deepEqual(await axeViolations(page), [], `axe-core with the question shown after ${way}`);

    await page.keyboard.press('Enter');
    assert.ok(!(await asked()), `${way}: the question has gone`);
    assert.deepEqual(changes, [], `${way}: keeping sends nothing`);
    assert.equal(await sourceInUse(), 'example:example-1');
    assert.equal(await page.locator('input[name=source]:checked').getAttribute('value'), 'example:example-1',
      'the list shows the source in use again');
    assert.ok(await page.evaluate((selector) => document.activeElement === document.querySelector(selector), focusAfter),
      `${way}: the focus goes back to where it was asked`);
  }

  // "Switch source" switches.
  await page.check('input[name=source][value="example:example-2"]');
  await page.click('#source-use');
  await page.click('#source-switch-yes');
  await waitFor(async () => (await sourceInUse()) === 'example:example-2', { what: 'Example 2 in use' });
  assert.deepEqual(changes, ['PUT']);
  // A status poll may show the new source before the button's own work has ended.
  await page.waitForFunction(() => !document.getElementById('source-use').disabled);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'source-use');

  await switchesUnasked(changes, asked, async () => {
    await page.check('input[name=source][value="example:example-1"]');
    await page.click('#source-use');
  });
  await waitFor(async () => (await sourceInUse()) === 'example:example-1', { what: 'Example 1 back in use' });
  assert.deepEqual(report.pageErrors, []);
});

test('choosing the SRT listener on air says whether it listens again, and it does as it did when it was left', async (t) => {
  const vmix = await startVmixStandIn();
  await sendToStandIn(t, vmix, [{ source: 'home_score', field: 'Home.Text' }]);
  t.after(useExampleVideo);
  await waitFor(() => vmix.calls.some((c) => c.field === 'Home.Text' && c.value), { what: 'the score on air' });
  const port = (await loopbackUdpPort()).port;
  const srt = async () => (await getJson('/api/status')).body.srt;
  await showTab(page, 'source');
  const asked = () => page.locator('#source-switch-confirm').isVisible();
  const askForSrt = async () => {
    await page.waitForFunction(() => document.getElementById('source-current').textContent.startsWith('In use: Example 1'));
    await page.check('input[name=source][value="srt:srt"]');
    await page.click('#source-use');
    await waitFor(asked, { what: 'the question' });
    return page.locator('#source-switch-text').textContent();
  };

  // Listening, then left for the Example: chosen again, it listens on as before.
  assert.equal((await request('PUT', '/api/source', { type: 'srt', id: 'srt' })).status, 200);
  assert.equal((await request('PUT', '/api/source/srt', { bind_address: '127.0.0.1', port })).status, 200);
  assert.equal((await request('POST', '/api/source/srt/listening', { listening: true })).status, 200);
  assert.equal((await request('PUT', '/api/source', { type: 'example', id: 'example-1' })).status, 200);
  assert.equal(await askForSrt(), 'vMix is on air: using SRT listener blanks every mapped vMix field now and listens '
    + 'again as before; its values follow once a caller sends to it.');
  await page.click('#source-switch-yes');
  const back = await waitFor(async () => { const now = await srt(); return now && now.listening ? now : null; },
    { what: 'the listener listening again' });
  assert.deepEqual([back.bind_address, back.port], ['127.0.0.1', port]);
  await page.waitForFunction((where) => document.getElementById('srt-state').textContent
    === `Listening on ${where}: waiting for a caller.`, `127.0.0.1:${port}`);

  // Stopped on purpose, then left: chosen again it stays stopped, and the question says so.
  assert.equal((await request('POST', '/api/source/srt/listening', { listening: false })).status, 200);
  assert.equal((await request('PUT', '/api/source', { type: 'example', id: 'example-1' })).status, 200);
  assert.equal(await askForSrt(), 'vMix is on air: using SRT listener blanks every mapped vMix field now; it is not '
    + 'listening, so no values come until “Start listening” is pressed.');
  await page.keyboard.press('Enter');
  assert.ok(!(await asked()));
  assert.deepEqual(report.pageErrors, []);
});

test('a vMix save shows the state of the saved host from the moment it succeeds', async (t) => {
  const saved = (await getJson('/api/v1/outputs/vmix')).body.config;
  // vMix answers its API document, but not yet the SetText calls: only the save's own check can
  // have reached it when the save answers.
  const vmix = await startVmixStandIn({ holdSetText: true });
  const polls = [];
  t.after(async () => {
    await page.unroute('**/api/v1/outputs/vmix');
    for (const poll of polls) await poll.continue().catch(() => {});
    await request('PUT', '/api/v1/outputs/vmix', { enabled: saved.enabled, host: saved.host, port: saved.port, outputs: saved.outputs });
    await vmix.close();
    await page.evaluate(() => loadVmix());
  });
  const outputs = [{ input_key: INPUT_KEY, input_title: 'Scoreboard.gtzip', input_type: 'GT',
    mappings: [{ source: 'home_score', field: 'Home.Text' }] }];
  // On, but with no host yet: the sender says so.
  assert.equal((await request('PUT', '/api/v1/outputs/vmix', { enabled: true, host: '', port: 8088, outputs })).status, 200);
  await waitFor(async () => (await getJson('/api/v1/outputs/vmix')).body.status.last_error === 'vMix host is required',
    { what: 'the missing host reported' });
  await showTab(page, 'vmix');
  await page.evaluate((list) => { app.vmixOutputs = list; renderVmixOutputs(); }, outputs);
  // The page's own reads of the status wait: the tab shows what the save answered.
  await page.route('**/api/v1/outputs/vmix', (route) => (route.request().method() === 'GET' ? polls.push(route) : route.continue()));
  await page.check('#vmix-switch');
  await page.fill('#vmix-host', '127.0.0.1');
  await page.fill('#vmix-port', String(vmix.port));
  await page.click('#vmix-save');
  await page.waitForFunction(() => document.getElementById('vmix-msg').textContent === 'vMix settings saved.');
  assert.equal(await page.locator('#vmix-connection').textContent(), 'Connected');
  assert.equal(await page.locator('#vmix-text').textContent(), 'vMix connected');
  assert.equal(await page.locator('#vmix-status dt:text("Last error") + dd').textContent(), '–');
  vmix.release();
  await waitFor(() => vmix.calls.some((c) => c.field === 'Home.Text'), { what: 'the score sent to the saved host' });
  assert.deepEqual(report.pageErrors, []);
});

test('a sport switch while vMix output sends is asked for first; "Keep current sport" changes nothing and sends nothing', async (t) => {
  const selection = async () => (await getJson('/api/sports/selection')).body.selected_sport;
  // No sport can be unchosen: with none chosen before, Basketball, chosen first here, stays.
  const saved = (await selection()) || 'basketball';
  t.after(async () => {
    await request('PUT', '/api/sports/selection', { sport: saved });
    await page.evaluate(() => Promise.all([loadSport(), loadZones()]));
  });
  assert.equal((await request('PUT', '/api/sports/selection', { sport: 'basketball' })).status, 200);
  const vmix = await startVmixStandIn();
  await sendToStandIn(t, vmix, [{ source: 'home_score', field: 'Home.Text' }, { source: 'clock', field: 'Clock.Text' },
    { source: 'period', field: 'Period.Text' }]);
  await waitFor(() => ['Home.Text', 'Clock.Text', 'Period.Text'].every((field) => vmix.calls.some((c) => c.field === field && c.value)),
    { what: 'the values on air' });
  // The Example clip's values empty fields of their own, when it starts over; the state stream
  // tells each time they did. Opened once the sport chosen above reads: a sport chosen starts the
  // readings afresh, and a stream may end meanwhile.
  const keyOfField = { 'Home.Text': 'home', 'Clock.Text': 'clock', 'Period.Text': 'period' };
  const streamed = await streamedValues(t, Object.values(keyOfField));
  const counted = vmix.calls.length;
  await page.evaluate(() => loadSport());
  await showTab(page, 'sport');
  const choices = pageRequests(t, '/api/sports/selection');
  const asked = () => page.locator('#sport-switch-confirm').isVisible();

  await page.selectOption('#sport-select', 'soccer');
  await page.click('#sport-apply');
  // Whichever comes first: the question, or the switch made without one.
  await waitFor(async () => choices.length > 0 || asked(), { what: 'the question' });
  await pageRequestsNoted();
  assert.deepEqual(choices, [], 'nothing is switched before the answer');
  assert.equal(await page.locator('#sport-switch-text').textContent(), 'vMix is on air: using Soccer reads the board afresh '
    + 'with its zones and sends its mapped vMix fields again now, blank where it reads nothing.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sport-switch-keep', 'the safe answer has the focus');
  assert.deepEqual(await axeViolations(page), [], 'axe-core with the question shown');

  const declined = vmix.calls.length;
  await page.keyboard.press('Enter');
  assert.ok(!(await asked()), 'the question has gone');
  await pageRequestsNoted();
  assert.deepEqual(choices, [], 'keeping asks the program for nothing');
  assert.equal(await selection(), 'basketball');
  assert.equal(await page.locator('#sport-select').inputValue(), 'basketball', 'the sport in use shows again');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sport-apply', 'the focus goes back to where it was asked');
  // There, the next Enter asks for the sport in use: nothing to switch, so nothing is asked or sent.
  await page.keyboard.press('Enter');
  await waitFor(async () => (await asked()) || (await page.locator('#sport-msg').textContent()) === 'Basketball is already in use.',
    { what: 'the answer to "Use this sport" on the sport in use' });
  assert.ok(!(await asked()), 'no question for the sport in use');
  await pageRequestsNoted();
  assert.deepEqual(choices, [], 'the sport in use is not chosen again');
  // Two ticks of the clock reach vMix after the answer; what a switch sends would have come before.
  await waitFor(() => clockTicks(vmix.calls, declined) >= 2, { what: 'two clock ticks on air' });
  assert.ok(!streamed.ended, 'the state stream stayed open');
  assert.deepEqual(beyondTheChanges(vmix.calls, declined, streamed, counted, keyOfField), [],
    'keeping sends vMix nothing but the changes of the values');

  // "Switch sport" switches, and vMix gets every field again.
  await page.selectOption('#sport-select', 'soccer');
  await page.click('#sport-apply');
  await waitFor(asked, { what: 'the question again' });
  const switched = vmix.calls.length;
  await page.click('#sport-switch-yes');
  await waitFor(async () => (await selection()) === 'soccer', { what: 'Soccer in use' });
  await pageRequestsNoted();
  assert.deepEqual(choices, ['PUT']);
  await page.waitForFunction(() => document.getElementById('sport-msg').textContent.startsWith('Sport set to Soccer.'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sport-apply');
  // The sender writes only what vMix does not show already, so a field the new sport reads alike
  // may get nothing again: what the switch owes is that the new sport's readings go on air (the
  // clock ticks there) and that vMix then shows every field's newest value.
  await waitFor(() => clockTicks(vmix.calls, switched) >= 2, { what: 'two clock ticks on air after the switch' });
  await waitFor(async () => (await getJson('/api/v1/outputs/vmix')).body.mapping_statuses
    .every((m) => m.last_status === 'success'), { what: 'every field on air as the program reads it' });

  await switchesUnasked(choices, asked, async () => {
    await page.selectOption('#sport-select', 'basketball');
    await page.click('#sport-apply');
  });
  await waitFor(async () => (await selection()) === 'basketball', { what: 'Basketball back in use' });
  assert.deepEqual(report.pageErrors, []);
});

test('a vMix whose document cannot be read gets every value, and the page says its texts are not read back', async (t) => {
  const vmix = await startVmixStandIn({ refuseDocument: true });
  await sendToStandIn(t, vmix, [{ source: 'home_score', field: 'Home.Text' }]);
  const words = 'texts cannot be read back (HTTP Error 500: Internal Server Error)';
  await waitFor(() => vmix.calls.some((c) => c.field === 'Home.Text'), { what: 'the score sent without a read-back' });
  await showTab(page, 'vmix');
  await page.waitForFunction((text) => document.getElementById('vmix-text').textContent === text, `vMix: ${words}`);
  assert.equal(await page.locator('#vmix-connection').textContent(), 'Sending, not read back');
  assert.equal(await page.locator('#vmix-dot').getAttribute('class'), 'dot warn');
  await page.waitForFunction(() => document.querySelector('#vmix-mapping-rows tr .badge')?.textContent === 'sent');
  assert.equal(await page.locator('#vmix-mapping-rows tr td:nth-child(4)').textContent(),
    'sentvMix\'s texts cannot be read back: HTTP Error 500: Internal Server Error');
  assert.deepEqual(report.pageErrors, []);
});

test('a mapping to a field the title lacks stays failing, named, on a page opened later; the input is named by its title', async (t) => {
  const vmix = await startVmixStandIn();
  const saved = await sendToStandIn(t, vmix,
    [{ source: 'home_score', field: 'Home.Text' }, { source: 'period_display', field: 'Perod.Text' }]);
  assert.equal(saved.field_warnings.length, 1, JSON.stringify(saved));
  const missing = '“Perod.Text” is not a text field of “Scoreboard.gtzip”.';
  // vMix answers the sends to both fields alike.
  await waitFor(() => vmix.calls.some((c) => c.field === 'Perod.Text'), { what: 'a send to the missing field' });
  await waitFor(async () => (await getJson('/api/v1/outputs/vmix')).body.status.last_success, { what: 'a pass of the sender' });
  const route = (await getJson('/api/v1/outputs/vmix')).body;
  assert.equal(route.status.last_error, missing);
  assert.deepEqual(route.mapping_statuses.map((m) => [m.field, m.last_status]), [['Home.Text', 'success'], ['Perod.Text', 'error']]);

  const later = await openInterface(browser.context);
  t.after(() => later.page.close());
  await showTab(later.page, 'vmix');
  await later.page.waitForFunction(() => document.querySelectorAll('#vmix-mapping-rows tr').length === 2);
  const rows = await later.page.locator('#vmix-mapping-rows tr').evaluateAll((trs) => trs.map((tr) => ({
    input: tr.cells[0].textContent, field: tr.cells[1].textContent,
    badge: tr.cells[3].querySelector('.badge').className, status: tr.cells[3].textContent,
  })));
  // Before "List inputs" the input is named by the title saved with it, not by its key.
  assert.deepEqual(rows.map((row) => row.input), ['Scoreboard.gtzip', 'Scoreboard.gtzip']);
  assert.deepEqual(rows.map((row) => row.badge), ['badge ok', 'badge bad']);
  assert.equal(rows[1].status, `error${missing}`);
  assert.equal(await later.page.locator('#vmix-connection').textContent(), 'Mapping fails');
  assert.equal(await later.page.locator('#vmix-connection').getAttribute('class'), 'badge bad');
  assert.equal(await later.page.locator('#vmix-text').textContent(), `vMix: ${missing}`);
  assert.equal(await later.page.locator('#vmix-dot').getAttribute('class'), 'dot bad');
  const invalid = later.page.locator('#vmix-outputs input[data-mapping][aria-invalid="true"]');
  assert.equal(await invalid.count(), 1);
  assert.equal(await invalid.inputValue(), 'Perod.Text');
  assert.deepEqual(await axeViolations(later.page), [], 'axe-core on the failing vMix tab');

  // The field mended and saved: the same page turns green at its next read.
  await invalid.fill('Period.Text');
  await later.page.click('#vmix-save');
  await later.page.waitForFunction(() => document.getElementById('vmix-msg').textContent === 'vMix settings saved.');
  await later.page.waitForFunction(() => document.getElementById('vmix-text').textContent === 'vMix connected');
  assert.deepEqual(later.report.pageErrors, []);
});

test('with the board standing still, the header says vMix fails once vMix goes away, as /api/status does, and "vMix connected" once it is back', async (t) => {
  const vmix = await startVmixStandIn();
  await sendToStandIn(t, vmix, [{ source: 'home_score', field: 'Home.Text' }]);
  t.after(useExampleVideo);
  // The Example still: nothing changes, so nothing is sent.
  assert.equal((await request('PUT', '/api/source', { type: 'example', id: 'example-2' })).status, 200);
  await waitFor(() => vmix.calls.some((c) => c.field === 'Home.Text' && c.value), { what: 'the still\'s score on air' });
  await page.waitForFunction(() => document.getElementById('vmix-text').textContent === 'vMix connected');

  await vmix.closePort();
  await page.waitForFunction(() => document.getElementById('vmix-text').textContent === 'vMix: Connection refused');
  assert.equal(await page.locator('#vmix-dot').getAttribute('class'), 'dot bad');
  const { vmix: health } = (await getJson('/api/status')).body;
  assert.equal(health.summary, 'vMix: Connection refused');
  assert.equal(health.connected, false);

  await vmix.openPort();
  await page.waitForFunction(() => document.getElementById('vmix-text').textContent === 'vMix connected');
  assert.equal((await getJson('/api/status')).body.vmix.summary, 'vMix connected');
  assert.deepEqual(report.pageErrors, []);
});

test('the keyboard stays somewhere safe after "Map fields" of a mapped input and after creating a zone', async (t) => {
  const vmix = await startVmixStandIn();
  const saved = (await getJson('/api/v1/outputs/vmix')).body.config;
  t.after(async () => {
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
  const mapped = page.locator('#vmix-outputs input[data-mapping]');
  await page.focus('button[aria-label="Map fields of Scoreboard.gtzip"]');
  await page.keyboard.press('Enter');
  const count = await mapped.count();
  assert.ok(count >= 1, 'the title is mapped');
  // Mapped already: the focus goes to its first mapping, where a further Enter removes nothing.
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Input 1 mapping 1 field');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#vmix-outputs .card[data-output]').count(), 1);
  assert.equal(await mapped.count(), count);

  // A zone made from the keyboard alone: the focus goes on from its button in the list.
  await keepZones(t, page);
  await showTab(page, 'zones');
  await page.waitForSelector('#zone-img:not(.hidden)');
  await pageKnowsZones(page);
  await page.focus('#zone-add');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  const role = await page.locator('#draft-role').inputValue();
  assert.notEqual(role, '');
  await page.focus('#draft-create');
  const { id } = await zoneCreatedBy(page, () => page.keyboard.press('Enter'));
  await page.waitForSelector(`[data-zone-row="${id}"]`);
  await page.waitForSelector('#draft-card', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.focusKey), `zone-select:${id}`);
  // From there the arrow keys move it.
  const before = await page.evaluate((zone) => app.zones.find((z) => z.id === zone).x, id);
  await page.keyboard.press('ArrowRight');
  await waitFor(async () => Math.abs((await getJson('/api/zones')).body.find((z) => z.id === id).x - (before + 0.002)) < 1e-6,
    { what: 'the new zone moved one step' });
});

test('"Delete zone" asks with the focus on "Keep zone": a second press keeps the zone, only the confirmation deletes it', async (t) => {
  await showTab(page, 'zones');
  const zones = async () => (await getJson('/api/zones')).body;
  // A field of the sport in use (any field while none is chosen) that has no zone yet.
  const sportRoles = Object.keys((await getJson('/api/sports/selection')).body.agent_roles || {});
  const taken = (await zones()).map((z) => z.role);
  const id = (sportRoles.length ? sportRoles : ['home_timeouts', 'guest_timeouts']).find((r) => !taken.includes(r));
  assert.ok(id, 'a field without a zone');
  const created = await request('POST', '/api/zones', { id, role: id, x: 0.1, y: 0.1, width: 0.1, height: 0.1 });
  assert.equal(created.status, 200, JSON.stringify(created.body));
  t.after(() => request('DELETE', `/api/zones/${encodeURIComponent(id)}`));
  await page.evaluate(() => loadZones());
  await page.click(`[data-focus-key="zone-select:${id}"]`);
  await page.waitForSelector('#zone-editor:not(.hidden)');
  const label = await page.locator(`[data-focus-key="zone-select:${id}"]`).textContent();
  const deletions = pageRequests(t, `/api/zones/${id}`);
  const focused = (selector) => page.evaluate((s) => document.activeElement === document.querySelector(s), selector);

  const centre = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const enterTwice = (asker, keep) => async (way) => {
    await page.focus(asker);
    await page.keyboard.press('Enter');
    assert.ok(await focused(keep), `${way}: the first press puts the focus on the safe answer`);
    assert.deepEqual(await axeViolations(page), [], `axe-core with the question of ${way}`);
    await page.keyboard.press('Enter');
  };
  const editor = ['#zone-delete', '#zone-delete-keep'];
  const row = [`button[aria-label="Delete ${label}"]`, `button[aria-label="Keep ${label}"]`];
  const ways = [
    // The last member says whether the second press lands on the confirmation.
    ['Enter twice on "Delete zone"', ...editor, enterTwice(...editor), false],
    ['a double click on "Delete zone"', ...editor, () => page.dblclick('#zone-delete'), false],
    // Showing the safe answer may scroll the page: the second click lands where the first did not.
    ['a double click whose second press lands on the confirmation', ...editor, async () => {
      await page.locator('#zone-delete').scrollIntoViewIfNeeded();
      const first = await centre('#zone-delete');
      await page.mouse.click(first.x, first.y);
      const second = await centre('#zone-delete-yes');
      await page.mouse.move(second.x, second.y);
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.up({ clickCount: 2 });
    }, true],
    ['Enter twice on the list\'s "Delete"', ...row, enterTwice(...row), false],
    // The list's question stands where "Delete" stood: the second press lands on its confirmation.
    ['a double click on the list\'s "Delete" whose second press lands on the confirmation', ...row, async () => {
      await page.locator(row[0]).scrollIntoViewIfNeeded();
      const first = await centre(row[0]);
      await page.mouse.click(first.x, first.y);
      const second = await centre(`button[aria-label="Confirm delete ${label}"]`);
      await page.mouse.move(second.x, second.y);
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.up({ clickCount: 2 });
    }, true],
  ];
  for (const [way, asker, keep, pressTwice, landsOnConfirmation] of ways) {
    await pressTwice(way);
    await pageRequestsNoted();
    assert.deepEqual(deletions, [], `${way}: nothing is deleted`);
    assert.ok((await zones()).some((z) => z.id === id), `${way}: the zone is kept`);
    // A question still standing never has the focus on its confirmation, where the next Enter
    // would delete: a second press that landed there leaves it on the safe answer (one that landed
    // beside the question, on nothing that takes the focus, may leave it nowhere).
    if (await page.locator(keep).isVisible()) {
      const onConfirmation = await page.evaluate(() => document.activeElement.id === 'zone-delete-yes'
        || (document.activeElement.getAttribute('aria-label') || '').startsWith('Confirm delete'));
      assert.ok(!onConfirmation, `${way}: the confirmation has not taken the focus`);
      if (landsOnConfirmation) assert.ok(await focused(keep), `${way}: the focus stays on the safe answer`);
      if (await focused(keep)) await page.keyboard.press('Enter');
      else await page.click(keep);
    }
    await pageRequestsNoted();
    assert.deepEqual(deletions, [], `${way}: the next Enter deletes nothing`);
    assert.ok(await focused(asker), `${way}: kept, the focus goes back to where it was asked`);
  }

  // Only the confirmation deletes; the focus then goes on in the list.
  await page.click('#zone-delete');
  assert.equal(await page.locator('#zone-delete-yes').textContent(), `Confirm delete of ${label}`);
  await page.click('#zone-delete-yes');
  await waitFor(async () => !(await zones()).some((z) => z.id === id), { what: 'the zone to go' });
  assert.deepEqual(deletions, ['DELETE']);
  await page.waitForFunction(() => document.activeElement && (document.activeElement.id === 'zone-add'
    || (document.activeElement.dataset.focusKey || '').startsWith('zone-select:')));
  assert.deepEqual(report.pageErrors, []);
});

test('the live panel shows the tiles of the sport\'s values only, also on a page opened later', async (t) => {
  const selection = (await getJson('/api/sports/selection')).body.selected_sport;
  t.after(async () => {
    if (selection) await request('PUT', '/api/sports/selection', { sport: selection });
    await page.evaluate(() => loadSport());
  });
  const sports = [
    ['basketball', 'Basketball', ['home', 'guest', 'clock', 'period', 'home_timeouts', 'shot_clock', 'guest_timeouts', 'possession']],
    ['volleyball', 'Volleyball', ['home', 'guest', 'period', 'home_timeouts', 'guest_timeouts', 'possession']],
    ['ice_hockey', 'Ice Hockey', ['home', 'guest', 'clock', 'home_shots', 'period', 'guest_shots', 'penalties']],
  ];
  await showTab(page, 'sport');
  for (const [code, label, tiles] of sports) {
    await page.selectOption('#sport-select', code);
    await page.click('#sport-apply');
    await page.waitForFunction((name) => document.getElementById('sport-msg').textContent.startsWith(`Sport set to ${name}`), label);
    assert.deepEqual(await tileKeys(page), tiles, label);

    const later = await openInterface(browser.context);
    try {
      await later.page.waitForFunction((sport) => app.selectedSport === sport, code);
      assert.deepEqual(await tileKeys(later.page), tiles, `${label} on a page opened later`);
    } finally {
      await later.page.close();
    }
  }
});
