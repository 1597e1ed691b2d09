// Drives the room's browser view end to end: starts kelp-room with the
// agent and --http, checks that the server refuses requests without the
// right token, opens the page in headless Chromium, adds an instruction
// paragraph through the page's form and waits for the agent's table and run
// to show up live.
//
//   node tools/web/browser_test.mjs --room-bin PATH --agent-bin PATH \
//        --draft PATH --screenshot OUT.png
//
// Chromium is /usr/bin/chromium unless CHROMIUM names another one.
// Exits 0 when every check passed, 1 otherwise.

import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import process from 'node:process';
import puppeteer from 'puppeteer-core';

const OVERALL_TIMEOUT_MS = 90_000;
const URL_TIMEOUT_MS = 20_000;
const PAGE_TIMEOUT_MS = 20_000;
const AGENT_TIMEOUT_MS = 30_000;
const INSTRUCTION = 'turn the bullets into a table';
const BULLETS = [
  'Editor: shipped to all rooms',
  'Load time: down by half',
  'Photo filters: two new, one retired',
];
const TABLE_ROWS = [
  ['Editor', 'shipped to all rooms'],
  ['Load time', 'down by half'],
  ['Photo filters', 'two new, one retired'],
];
// Text with markup in it: the page must show it as text, never as elements.
const MARKUP_TEXT = 'Plain <b id="kelp-injected">not bold</b> <img src="x" onerror="window.kelpInjected=1">';

function usage(message) {
  console.error(`browser_test: ${message}`);
  console.error('usage: node browser_test.mjs --room-bin PATH --agent-bin PATH --draft PATH --screenshot OUT.png');
  process.exit(2);
}

function parseArgs(argv) {
  const wanted = new Map([
    ['--room-bin', 'roomBin'],
    ['--agent-bin', 'agentBin'],
    ['--draft', 'draft'],
    ['--screenshot', 'screenshot'],
  ]);
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const eq = arg.indexOf('=');
    const name = eq > 0 ? arg.slice(0, eq) : arg;
    if (!wanted.has(name)) usage(`unknown argument ${arg}`);
    let value;
    if (eq > 0) {
      value = arg.slice(eq + 1);
    } else {
      if (i + 1 >= argv.length) usage(`${name} needs a value`);
      value = argv[++i];
    }
    out[wanted.get(name)] = value;
  }
  for (const [flag, key] of wanted) if (!out[key]) usage(`${flag} is required`);
  return out;
}

const args = parseArgs(process.argv.slice(2));

// ------------------------------------------------------------ room process

const roomOutput = [];
const OUTPUT_KEEP = 120;
let room = null;
let roomExit = null;
const lineWaiters = [];

function recordLine(stream, line) {
  roomOutput.push(`[${stream}] ${line}`);
  if (roomOutput.length > OUTPUT_KEEP) roomOutput.shift();
  for (const waiter of lineWaiters.slice()) waiter(stream, line);
}

function captureLines(stream, name) {
  let pending = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    pending += chunk;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      recordLine(name, pending.slice(0, nl).replace(/\r$/, ''));
      pending = pending.slice(nl + 1);
    }
  });
  stream.on('end', () => {
    if (pending) recordLine(name, pending);
    pending = '';
  });
}

function startRoom() {
  const id = randomUUID();
  const roomArgs = [
    '--room', id, '--markdown', args.draft, '--http', '127.0.0.1:0', '--run-for-ms', '60000',
    '--', args.agentBin, '--workspace', id, '--no-model', '--pace-ms', '50',
  ];
  room = spawn(args.roomBin, roomArgs, { stdio: ['pipe', 'pipe', 'pipe'] });
  captureLines(room.stdout, 'out');
  captureLines(room.stderr, 'err');
  room.on('error', (err) => recordLine('spawn', String(err)));
  room.on('exit', (code, signal) => {
    roomExit = { code, signal };
    recordLine('exit', `kelp-room exited with ${signal ? 'signal ' + signal : 'code ' + code}`);
  });
}

function waitForWatchUrl() {
  const pattern = /^kelp-room: watch the room at (http:\/\/\S+)$/;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      done();
      reject(new Error(`no "watch the room at" line from kelp-room within ${URL_TIMEOUT_MS} ms`));
    }, URL_TIMEOUT_MS);
    const onLine = (stream, line) => {
      if (stream === 'exit' || stream === 'spawn') {
        done();
        reject(new Error(`kelp-room stopped before printing its address: ${line}`));
        return;
      }
      const m = stream === 'out' ? pattern.exec(line) : null;
      if (m) {
        done();
        resolve(m[1]);
      }
    };
    function done() {
      clearTimeout(timer);
      const at = lineWaiters.indexOf(onLine);
      if (at >= 0) lineWaiters.splice(at, 1);
    }
    lineWaiters.push(onLine);
    // Lines that came before the waiter was set up.
    for (const line of roomOutput) {
      const m = /^\[out\] (.*)$/.exec(line);
      if (m && pattern.test(m[1])) return onLine('out', m[1]);
    }
    if (roomExit) onLine('exit', 'kelp-room already exited');
  });
}

async function stopRoom() {
  if (!room || roomExit) return;
  room.stdin.end();
  room.kill('SIGTERM');
  const exited = await Promise.race([
    new Promise((resolve) => room.once('exit', () => resolve(true))),
    new Promise((resolve) => setTimeout(() => resolve(false), 5000)),
  ]);
  if (!exited && !roomExit) room.kill('SIGKILL');
}

// ------------------------------------------------------------------ checks

function pass(message) {
  console.log(`ok - ${message}`);
}

class CheckFailed extends Error {}

function check(condition, message) {
  if (!condition) throw new CheckFailed(message);
}

// Status of a request, without reading a body that might never end.
async function statusOf(url, init = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 5000);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal, redirect: 'manual' });
    await response.body?.cancel().catch(() => {});
    return response.status;
  } finally {
    clearTimeout(timer);
  }
}

function otherToken(token) {
  // Same length and alphabet, every character different.
  return Array.from(token, (ch) => (ch === '0' ? '1' : '0')).join('');
}

async function checkTokens(watchUrl) {
  const url = new URL(watchUrl);
  const token = url.searchParams.get('token');
  check(token && /^[0-9a-f]+$/.test(token), `the watch URL carries a lowercase hex token (got ${url.search})`);
  pass(`kelp-room printed its address ${url.origin}${url.pathname}`);

  const bare = `${url.origin}${url.pathname}`;
  const wrong = new URL(watchUrl);
  wrong.searchParams.set('token', otherToken(token));

  let status = await statusOf(bare);
  check(status === 403, `the page without a token is refused with 403 (got ${status})`);
  pass('the page without a token gets 403');

  status = await statusOf(wrong.href);
  check(status === 403, `the page with a wrong token is refused with 403 (got ${status})`);
  pass('the page with a wrong token gets 403');

  for (const path of ['state', 'events', 'room.js']) {
    status = await statusOf(new URL(path, bare).href);
    check(status === 403, `${path} without a token is refused with 403 (got ${status})`);
  }
  status = await statusOf(new URL(`paragraph?token=${otherToken(token)}`, bare).href, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ text: 'a paragraph sent with a wrong token' }),
  });
  check(status === 403, `a paragraph posted with a wrong token is refused with 403 (got ${status})`);
  pass('state, events, room.js and a posted paragraph without the right token get 403');

  status = await statusOf(watchUrl);
  check(status === 200, `the page with its token is served (got ${status})`);
  return { origin: url.origin, token };
}

// ------------------------------------------------------------- the browser

let browser = null;
let page = null;
const pageErrors = [];
const badRequests = [];

async function openPage(watchUrl, origin, token) {
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox'],
  });
  page = await browser.newPage();
  page.on('pageerror', (err) => pageErrors.push(String(err && err.message ? err.message : err)));
  // The page talks to its room only, and always with the token.
  page.on('request', (request) => {
    const u = new URL(request.url());
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return;
    if (u.origin !== origin) badRequests.push(`${request.method()} ${u.href} (another origin)`);
    else if (u.searchParams.get('token') !== token) badRequests.push(`${request.method()} ${u.href} (no token)`);
  });
  await page.setViewport({ width: 1200, height: 900 });
  const response = await page.goto(watchUrl, { waitUntil: 'domcontentloaded', timeout: PAGE_TIMEOUT_MS });
  check(response && response.status() === 200, `the page loads (status ${response && response.status()})`);
}

function textsOf(selector) {
  return page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent.trim()));
}

async function checkBullets() {
  await page.waitForFunction(
    (bullets) => {
      const shown = Array.from(document.querySelectorAll('#document [data-kind="list_item"]'), (n) => n.textContent.trim());
      return bullets.every((b) => shown.includes(b));
    },
    { timeout: PAGE_TIMEOUT_MS },
    BULLETS,
  );
  pass('the document shows the draft\'s three bullets');

  // Marks that must survive until the end: a reload would lose the window
  // property, and a redraw of the whole document would lose the node's.
  const kept = await page.evaluate(() => {
    window.kelpTestMark = 'still here';
    const node = Array.from(document.querySelectorAll('#document [data-kind="paragraph"]'))
      .find((n) => n.textContent.includes('Hiring is behind plan'));
    if (node) node.kelpTestMark = 'same node';
    return Boolean(node);
  });
  check(kept, 'the draft\'s "Hiring is behind plan" paragraph is shown');
}

async function addParagraph(text) {
  await page.click('#paragraph', { clickCount: 3 });
  await page.type('#paragraph', text);
  await page.click('#add');
  // A 204 clears the box; an error from the room is shown under it.
  try {
    await page.waitForFunction(
      () => document.getElementById('paragraph').value === '' || !document.getElementById('add-error').hidden,
      { timeout: PAGE_TIMEOUT_MS },
    );
  } catch (err) {
    throw new CheckFailed(`after "${text}" was added, the box was neither cleared nor an error shown within ${PAGE_TIMEOUT_MS} ms`);
  }
  const error = await page.$eval('#add-error', (n) => (n.hidden ? '' : n.textContent));
  check(error === '', `the room accepted the paragraph (it answered: ${error})`);
}

async function checkTable() {
  await addParagraph(`Claude: ${INSTRUCTION}`);
  pass('the page posted "Claude: turn the bullets into a table" and the room accepted it');

  const wantedCells = TABLE_ROWS.flat();
  try {
    await page.waitForFunction(
      (cells, instruction) => {
        const tableOk = Array.from(document.querySelectorAll('#document table')).some((table) => {
          const shown = Array.from(table.querySelectorAll('td, th'), (c) => c.textContent.trim());
          return cells.every((c) => shown.includes(c));
        });
        const runOk = Array.from(document.querySelectorAll('#runs .run .instruction'))
          .some((n) => n.textContent.trim() === instruction);
        return tableOk && runOk;
      },
      { timeout: AGENT_TIMEOUT_MS },
      wantedCells,
      INSTRUCTION,
    );
  } catch (err) {
    throw new CheckFailed(`no table with ${JSON.stringify(wantedCells)} and run "${INSTRUCTION}" within ${AGENT_TIMEOUT_MS} ms`);
  }
  pass('a table with the bullets\' cells and the run "turn the bullets into a table" showed up');

  // Each bullet's two halves sit in one row of the table, in order.
  const rows = await page.$$eval('#document table tr', (trs) =>
    trs.map((tr) => Array.from(tr.querySelectorAll('td, th'), (c) => c.textContent.trim())));
  for (const [left, right] of TABLE_ROWS) {
    const row = rows.find((r) => r.includes(left));
    check(row && row.indexOf(right) > row.indexOf(left),
      `"${left}" and "${right}" share a table row in that order (rows: ${JSON.stringify(rows)})`);
  }
  pass('each bullet became one table row, name before value');

  const run = await page.evaluate((instruction) => {
    const node = Array.from(document.querySelectorAll('#runs .run'))
      .find((r) => r.querySelector('.instruction')?.textContent.trim() === instruction);
    return node ? Array.from(node.querySelectorAll('.step'), (s) => s.textContent.trim()) : null;
  }, INSTRUCTION);
  check(run && run.length > 0 && run.every((label) => label !== ''), `the run lists its steps by label (got ${JSON.stringify(run)})`);
  pass(`the run lists its steps: ${run.join('; ')}`);

  const survivors = await page.evaluate(() => {
    const node = Array.from(document.querySelectorAll('#document [data-kind="paragraph"]'))
      .find((n) => n.textContent.includes('Hiring is behind plan'));
    return { windowMark: window.kelpTestMark, nodeMark: node ? node.kelpTestMark : null };
  });
  check(survivors.windowMark === 'still here', 'the page was not reloaded while the room changed');
  check(survivors.nodeMark === 'same node', 'an unchanged paragraph kept its DOM node while the table was drawn');
  pass('the page updated in place: no reload, unchanged blocks kept their nodes');

  const agent = await textsOf('#participants .participant-agent');
  check(agent.length > 0 && agent.some((t) => /agent/i.test(t)), `the agent is listed with its badge among the people (got ${JSON.stringify(agent)})`);
  pass('the agent is listed among the people with its badge');
}

// Instructions one after another, typed on the page: the answers the agent leaves never keep it
// from taking the next one, and words after "undo" choose the run to take back.
const SEQUENCE = [
  { typed: 'Claude: order lunch for Everyone', paragraph: 'Claude: I can\'t "order lunch for Everyone", so I haven\'t done any of it.' },
  { typed: 'Claude: stop please', paragraph: 'Claude: there is nothing to stop.' },
  { typed: 'Claude: make the draft a document', heading: 'Quarterly review', run: 'make the draft a document' },
  { typed: 'Claude: accept', paragraph: 'Claude: there are no suggestions of mine to accept.' },
  { typed: 'Claude: add a caption', paragraph: 'Figure 1', run: 'add a caption' },
  { typed: 'Claude: undo the table', paragraph: 'Claude: I undid "turn the bullets into a table".', bullets: true },
];

async function checkKeepsListening() {
  for (const step of SEQUENCE) {
    await addParagraph(step.typed);
    try {
      await page.waitForFunction(
        (want, bullets) => {
          const blocks = (kind) => Array.from(document.querySelectorAll(`#document [data-kind="${kind}"]`), (n) => n.textContent.trim());
          const runs = Array.from(document.querySelectorAll('#runs .run .instruction'), (n) => n.textContent.trim());
          return (!want.paragraph || blocks('paragraph').includes(want.paragraph)) &&
            (!want.heading || blocks('heading').includes(want.heading)) &&
            (!want.run || runs.includes(want.run)) &&
            (!want.bullets || bullets.every((b) => blocks('list_item').includes(b)));
        },
        { timeout: AGENT_TIMEOUT_MS },
        step,
        BULLETS,
      );
    } catch (err) {
      throw new CheckFailed(`after "${step.typed}" the page did not show ${JSON.stringify(step)} within ${AGENT_TIMEOUT_MS} ms`);
    }
    pass(`"${step.typed}" was taken and answered or carried out`);
  }
  const left = await textsOf('#document [data-kind="paragraph"]');
  for (const gone of ['Claude: make the draft a document', 'Claude: add a caption']) {
    check(!left.includes(gone), `the carried-out instruction "${gone}" is gone from the document`);
  }
  pass('answers stay where they were asked; carried-out instructions are gone');
}

async function checkMarkupIsText() {
  await addParagraph(MARKUP_TEXT);
  try {
    await page.waitForFunction(
      (text) => Array.from(document.querySelectorAll('#document [data-kind="paragraph"]')).some((n) => n.textContent === text),
      { timeout: PAGE_TIMEOUT_MS },
      MARKUP_TEXT,
    );
  } catch (err) {
    throw new CheckFailed(`the paragraph ${JSON.stringify(MARKUP_TEXT)} was not shown as that text within ${PAGE_TIMEOUT_MS} ms`);
  }
  const injected = await page.evaluate(() => Boolean(document.getElementById('kelp-injected')) || window.kelpInjected === 1);
  check(!injected, 'markup in a paragraph is shown as text, not turned into elements');
  pass('a paragraph with markup in it is shown as text');
}

async function checkNarrowScreen() {
  await page.setViewport({ width: 375, height: 800 });
  // The page redraws the carets on the frame after a resize: measure after that.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const layout = await page.evaluate(() => {
    const page = document.querySelector('.page').getBoundingClientRect();
    const side = document.querySelector('.side').getBoundingClientRect();
    // What sticks out, named so that a failure says where to look.
    const wide = Array.from(document.querySelectorAll('body *'))
      .filter((n) => n.getBoundingClientRect().right > 376)
      .slice(0, 5)
      .map((n) => `${n.tagName.toLowerCase()}.${n.className} (${Math.round(n.getBoundingClientRect().right)} px: ${n.textContent.slice(0, 40)})`);
    return { scrollWidth: document.documentElement.scrollWidth, pageBottom: page.bottom, sideTop: side.top, pageWidth: page.width, wide };
  });
  check(layout.scrollWidth <= 375, `nothing sticks out sideways at 375 px (scroll width ${layout.scrollWidth}; ${layout.wide.join('; ')})`);
  check(layout.sideTop >= layout.pageBottom, `the side panels stack under the document at 375 px (${JSON.stringify(layout)})`);
  pass(`at 375 px the page fits (scroll width ${layout.scrollWidth}) and the panels sit under the document`);
  await page.setViewport({ width: 1200, height: 900 });
}

async function screenshot() {
  if (!page) return;
  try {
    await page.screenshot({ path: args.screenshot, fullPage: true });
    console.log(`screenshot: ${args.screenshot}`);
  } catch (err) {
    console.log(`screenshot failed: ${err.message}`);
  }
}

async function pageText() {
  if (!page) return '(no page)';
  try {
    return await page.evaluate(() => document.body.innerText);
  } catch (err) {
    return `(could not read the page: ${err.message})`;
  }
}

async function main() {
  startRoom();
  const watchUrl = await waitForWatchUrl();
  const { origin, token } = await checkTokens(watchUrl);
  await openPage(watchUrl, origin, token);
  await checkBullets();
  await checkTable();
  await checkKeepsListening();
  await checkMarkupIsText();
  await checkNarrowScreen();
  await screenshot();
  check(pageErrors.length === 0, `the page ran without script errors (got ${JSON.stringify(pageErrors)})`);
  check(badRequests.length === 0, `every request of the page went to the room with its token (bad: ${JSON.stringify(badRequests)})`);
  pass('no script errors, and every request of the page carried the token');
}

async function fail(err) {
  console.log(`FAILED: ${err instanceof CheckFailed ? err.message : (err && err.stack) || err}`);
  if (pageErrors.length) console.log(`script errors on the page: ${JSON.stringify(pageErrors)}`);
  if (badRequests.length) console.log(`requests without the token or to another origin: ${JSON.stringify(badRequests)}`);
  console.log('--- page text ---');
  console.log(await pageText());
  await screenshot();
  console.log('--- kelp-room output (tail) ---');
  console.log(roomOutput.slice(-60).join('\n'));
}

async function cleanup() {
  if (browser) await browser.close().catch(() => {});
  await stopRoom();
}

const overall = setTimeout(async () => {
  await fail(new CheckFailed(`the test did not finish within ${OVERALL_TIMEOUT_MS / 1000} s`));
  await cleanup();
  process.exit(1);
}, OVERALL_TIMEOUT_MS);

let code = 0;
try {
  await main();
  console.log('browser test: all checks passed');
} catch (err) {
  code = 1;
  await fail(err);
}
clearTimeout(overall);
await cleanup();
process.exit(code);
