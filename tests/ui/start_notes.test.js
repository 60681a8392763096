'use strict';
// What a start could not take of the stored settings is shown on the page the operator opens,
// not only in the log and on standard error.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser, openInterface, waitFor, axeViolations, startOwnProgram } = require('./helpers');

let work;
let browser;
let program;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessvark-ui-notes-'));
  browser = await launchBrowser();
});

after(async () => {
  if (program) await program.stop();
  if (browser) await browser.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('a stored zone the start did not take is named on the page, and a clean start says nothing', async () => {
  // A number too large for a double: the zone cannot be taken, the other one is.
  const stored = '{"version":1,"source_type":"ndi","source_id":"Cam 1","zones":['
    + '{"id":"home","role":"home_score","x":1e999,"y":0.1,"width":0.2,"height":0.1},'
    + '{"id":"guest","role":"guest_score","x":0.5,"y":0.1,"width":0.2,"height":0.1}]}';
  program = await startOwnProgram(work, { prepare: (data) => fs.writeFileSync(path.join(data, 'zone_store.json'), stored) });
  const { page, report } = await openInterface(browser.context, program.url);
  const notes = page.locator('#settings-notes');
  await waitFor(async () => notes.isVisible(), { what: 'the notes of the start' });
  const text = await notes.textContent();
  assert.match(text, /zone 1 "home" of the source "Cam 1" \(type "ndi"\) was not taken: x is not a finite number/);
  assert.match(text, /kept as "zone_store\.json\.unreadable"/);
  assert.doesNotMatch(text, /guest/);
  assert.deepEqual(await axeViolations(page), []);
  assert.deepEqual(report.pageErrors, []);
  await page.close();

  // The start rewrote the store without the zone, after keeping it: the next start has nothing to say.
  const ended = await program.stop();
  assert.equal(ended.code, 0, ended.stderr);
  const data = program.data;
  program = await startOwnProgram(work, {
    prepare: (fresh) => fs.copyFileSync(path.join(data, 'zone_store.json'), path.join(fresh, 'zone_store.json')),
  });
  const again = await openInterface(browser.context, program.url);
  // The page has applied a status once the signal pill names it.
  await waitFor(async () => (await again.page.locator('#signal-text').textContent()).trim() !== '', { what: 'a status' });
  await waitFor(async () => (await again.page.locator('#status-list').textContent()).includes('Source'), { what: 'the status list' });
  assert.equal(await again.page.locator('#settings-notes').isVisible(), false);
  await again.page.close();
});
