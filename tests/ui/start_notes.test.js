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

test('every settings file the start cannot use is named with what it keeps, and a save a folder blocks says why', async () => {
  if (program) await program.stop();
  program = await startOwnProgram(work, {
    prepare: (data) => {
      fs.writeFileSync(path.join(data, 'source_config.json'), 'garbage{');
      fs.writeFileSync(path.join(data, 'output_config.json'), 'junk');
      fs.mkdirSync(path.join(data, 'source_geometry.json'));
    },
  });
  const { page, report } = await openInterface(browser.context, program.url);
  const notes = page.locator('#settings-notes');
  await waitFor(async () => notes.isVisible(), { what: 'the notes of the start' });
  const items = await page.locator('#settings-notes-list li').allTextContents();
  for (const expected of [
    'source_config.json is not valid JSON: the selected source is rebuilt from defaults (none)',
    'source_config.json as it was is kept as "source_config.json.unreadable"',
    'output_config.json is not valid JSON: the vMix settings are rebuilt from defaults',
    'output_config.json as it was is kept as "output_config.json.unreadable"',
    'source_geometry.json is a folder, not a file: the geometries are rebuilt from defaults',
    'nothing is saved as source_geometry.json until the folder in its place is moved away',
  ]) {
    assert.ok(items.includes(expected), `"${expected}" in ${JSON.stringify(items)}`);
  }

  // Choosing a source saves it: the folder refuses the save, and the page says which file and why.
  await page.check('input[name=source][value="example:example-2"]');
  await page.click('#source-use');
  const message = page.locator('#source-msg');
  await waitFor(async () => (await message.textContent()).includes('could not be saved'), { what: 'the refused save' });
  assert.equal((await message.textContent()).trim(),
    'Configuration could not be saved: source_geometry.json is a folder, not a file');
  assert.match(await message.getAttribute('class'), /\berror\b/);
  assert.deepEqual(await axeViolations(page), []);
  assert.deepEqual(report.pageErrors, []);
  await page.close();

  const ended = await program.stop();
  program = null;
  assert.equal(ended.code, 0, ended.stderr);
});
