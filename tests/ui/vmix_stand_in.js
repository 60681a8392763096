'use strict';
// A small vMix stand-in for the browser tests: answers "/api/" with an XML document shaped like
// vMix's, with the texts its title's fields show, and records every SetText call. It listens on
// 127.0.0.1 only.
const http = require('node:http');

const INPUT_KEY = '5b1c2a7e-0d3f-4c1b-9a8e-3f2d1c0b9a87';

const TITLE_FIELDS = ['Home.Text', 'Guest.Text', 'Clock.Text', 'Period.Text'];

function escapeXml(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// vMix's document with the text each of the title's fields shows, as the sender reads it back.
function apiDocument(texts) {
  const fields = TITLE_FIELDS.map((name, index) => `      <text index="${index}" name="${name}">${escapeXml(texts.get(name))}</text>`);
  return `<?xml version="1.0" encoding="utf-8"?>
<vmix>
  <version>27.0.0.49</version>
  <edition>4K</edition>
  <computername>STAND-IN</computername>
  <inputs>
    <input key="${INPUT_KEY}" number="1" type="GT" title="Scoreboard.gtzip" state="Paused">Scoreboard.gtzip
${fields.join('\n')}
    </input>
    <input key="0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d" number="2" type="Colour" title="Black">Black</input>
  </inputs>
</vmix>`;
}

// vMix answers with a declared length; the program reads no chunked bodies.
function send(res, type, text) {
  const body = Buffer.from(text, 'utf8');
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length });
  res.end(body);
}

// With `holdSetText`, SetText calls are recorded, and carried out, but answered only once
// `release()` is called; with `refuseDocument`, "/api/" is answered 500 while SetText works. The
// title's fields start empty; a SetText to one of them shows its text.
function startVmixStandIn({ holdSetText = false, refuseDocument = false } = {}) {
  const calls = [];
  const texts = new Map(TITLE_FIELDS.map((name) => [name, '']));
  let held = holdSetText ? [] : null;
  const release = () => {
    const waiting = held || [];
    held = null;
    for (const answer of waiting) answer();
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname !== '/api/' && url.pathname !== '/api') {
      res.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': 9 });
      res.end('not found');
      return;
    }
    const fn = url.searchParams.get('Function');
    if (fn) {
      const call = { function: fn, input: url.searchParams.get('Input'), field: url.searchParams.get('SelectedName'), value: url.searchParams.get('Value') };
      calls.push(call);
      if (fn === 'SetText' && [INPUT_KEY, '1', 'Scoreboard.gtzip'].includes(call.input) && texts.has(call.field)) {
        texts.set(call.field, call.value || '');
      }
      const answer = () => send(res, 'text/plain', 'Function completed successfully.');
      if (held) held.push(answer);
      else answer();
      return;
    }
    if (refuseDocument) {
      res.writeHead(500, 'Internal Server Error', { 'Content-Type': 'text/plain', 'Content-Length': 0 });
      res.end();
      return;
    }
    send(res, 'text/xml; charset=utf-8', apiDocument(texts));
  });
  const listen = (port) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
  // As vMix shut down: connections are refused until openPort, on the same port.
  const closePort = () => (server.listening ? new Promise((done) => server.close(done)) : Promise.resolve());
  return listen(0).then((port) => ({
    port, calls, release, closePort,
    openPort: () => listen(port),
    close: () => { release(); return closePort(); },
  }));
}

module.exports = { startVmixStandIn, INPUT_KEY };
