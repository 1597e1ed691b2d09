// Live view of a kelp room.
//
// The room pushes its whole state as JSON in `state` events over
// `events?token=T`. The document is redrawn incrementally: every block (or
// every table, for runs of `cell` blocks) is one DOM unit keyed by its id and
// only rebuilt when its JSON changed, so a browser watching a busy room keeps
// its nodes, scroll position and selection. The side panels are small and are
// rebuilt whole, but only when their own slice of the state changed.
//
// All text from the state is written with textContent: the state comes from
// other people and must never be parsed as markup.
'use strict';

(function () {
  const token = readToken();

  // Every request to the room carries the token, or the room answers 403.
  function withToken(path) {
    return path + '?token=' + encodeURIComponent(token);
  }

  function readToken() {
    const fromQuery = new URLSearchParams(location.search).get('token');
    if (fromQuery) return fromQuery;
    const fromPage = document.body.dataset.token || '';
    // An unreplaced placeholder means the page was not served by the room.
    return fromPage.startsWith('{{') ? '' : fromPage;
  }

  const el = (id) => document.getElementById(id);
  const docEl = el('document');
  const caretLayer = el('carets');

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // ---------------------------------------------------------------- colours

  const humanColours = ['#c2410c', '#1d4ed8', '#15803d', '#be185d', '#a16207', '#0e7490', '#4d7c0f'];
  const agentColour = '#7c3aed';

  function colourFor(participant) {
    if (participant.agent) return agentColour;
    const key = participant.route !== undefined ? String(participant.route) : String(participant.name);
    let hash = 0;
    for (const ch of key) hash = (hash * 31 + ch.codePointAt(0)) >>> 0;
    return humanColours[hash % humanColours.length];
  }

  // ------------------------------------------------------------ inline text

  // Draws `text` into `parent`, with `spans` as nested inline elements.
  // Span offsets count Unicode code points, so the text is sliced as an
  // array of code points, not UTF-16 units.
  function renderInline(parent, text, spans, lookups) {
    const chars = Array.from(text || '');
    const n = chars.length;
    const valid = (Array.isArray(spans) ? spans : [])
      .map((s) => ({
        start: Math.max(0, Math.min(n, Number(s.start) || 0)),
        end: Math.max(0, Math.min(n, Number(s.end) || 0)),
        marks: s.marks || {},
      }))
      .filter((s) => s.end > s.start);

    if (valid.length === 0) {
      parent.append(document.createTextNode(chars.join('')));
      return;
    }

    const cuts = new Set([0, n]);
    for (const s of valid) { cuts.add(s.start); cuts.add(s.end); }
    const bounds = Array.from(cuts).sort((a, b) => a - b);

    for (let i = 0; i + 1 < bounds.length; i++) {
      const from = bounds[i];
      const to = bounds[i + 1];
      let node = document.createTextNode(chars.slice(from, to).join(''));
      // Later spans wrap outermost; the order only matters for nesting.
      for (const s of valid) {
        if (s.start <= from && s.end >= to) node = applyMarks(node, s.marks, lookups);
      }
      parent.append(node);
    }
  }

  function wrap(tag, className, child) {
    const w = make(tag, className);
    w.append(child);
    return w;
  }

  function applyMarks(node, marks, lookups) {
    if (marks.code) node = wrap('code', 'm-code', node);
    if (marks.bold) node = wrap('strong', null, node);
    if (marks.italic) node = wrap('em', null, node);
    if (marks.underline) node = wrap('u', null, node);
    if (marks.strike) node = wrap('s', null, node);
    if (typeof marks.link === 'string' && marks.link) {
      // Shown, not followed: a link in someone else's document should not
      // take the watcher anywhere.
      node = wrap('span', 'm-link', node);
      node.title = marks.link;
    }
    if (marks.comment) {
      node = wrap('mark', 'm-comment', node);
      const c = lookups.comments.get(String(marks.comment));
      node.title = c ? `${c.author || 'someone'}: ${c.text || ''}` : 'comment';
    }
    if (marks.change) {
      const ch = lookups.changes.get(String(marks.change));
      const kind = ch && ch.kind;
      const who = (ch && ch.author) || 'someone';
      if (kind === 'deletion') {
        node = wrap('del', 'm-deletion', node);
        node.title = `Deleted by ${who}`;
      } else if (kind === 'insertion') {
        node = wrap('ins', 'm-insertion', node);
        node.title = `Inserted by ${who}`;
      } else {
        node = wrap('span', 'm-change', node);
        node.title = `Changed by ${who}`;
      }
    }
    return node;
  }

  // The comments and changes a block's spans refer to belong in its
  // signature: a comment's new text must redraw the block that shows it.
  function referencedLookups(blocks, lookups) {
    const out = [];
    for (const b of blocks) {
      for (const s of b.spans || []) {
        const m = s.marks || {};
        if (m.comment) out.push(['c', m.comment, lookups.comments.get(String(m.comment)) || null]);
        if (m.change) out.push(['ch', m.change, lookups.changes.get(String(m.change)) || null]);
      }
    }
    return out;
  }

  // ----------------------------------------------------------------- blocks

  function renderBlock(block, lookups) {
    const kind = block.kind;
    let node;
    let textHost;
    switch (kind) {
      case 'heading': {
        const level = Math.min(6, Math.max(1, Number(block.level) || 1));
        node = textHost = make('h' + level, 'block heading');
        break;
      }
      case 'list_item':
        node = textHost = make('div', 'block list-item');
        break;
      case 'quote':
        node = textHost = make('blockquote', 'block quote');
        break;
      case 'code': {
        node = make('pre', 'block code');
        textHost = make('code');
        node.append(textHost);
        break;
      }
      case 'image':
        node = renderImage(block);
        break;
      default:
        node = textHost = make('p', 'block paragraph');
    }
    node.dataset.kind = kind === undefined ? 'paragraph' : String(kind);
    node.dataset.blockId = String(block.id);
    if (textHost) renderInline(textHost, block.text, block.spans, lookups);
    return node;
  }

  function renderImage(block) {
    const figure = make('figure', 'block image');
    const alt = block.text || '';
    if (typeof block.blob === 'string' && /^[0-9a-f]+$/i.test(block.blob)) {
      const img = make('img');
      img.alt = alt;
      img.src = withToken('blob/' + block.blob.toLowerCase());
      img.addEventListener('load', scheduleCarets);
      figure.append(img);
    } else {
      const box = make('div', 'image-placeholder');
      box.append(make('span', 'image-alt', alt || 'image'));
      if (block.src) box.append(make('span', 'image-src', block.src));
      figure.append(box);
    }
    if (alt) figure.append(make('figcaption', null, alt));
    return figure;
  }

  function renderTable(unit, lookups) {
    const wrapper = make('div', 'block table-wrap');
    wrapper.dataset.kind = 'table';
    wrapper.dataset.tableId = String(unit.table);
    const table = make('table', 'doc-table');
    const tbody = make('tbody');
    table.append(tbody);
    wrapper.append(table);

    const grid = new Map();
    let rows = 0;
    let cols = 0;
    for (const cell of unit.blocks) {
      const r = Math.max(0, Number(cell.row) || 0);
      const c = Math.max(0, Number(cell.col) || 0);
      rows = Math.max(rows, r + 1);
      cols = Math.max(cols, c + 1);
      grid.set(r + ':' + c, cell);
    }
    for (let r = 0; r < rows; r++) {
      const tr = make('tr');
      for (let c = 0; c < cols; c++) {
        const td = make('td');
        const cell = grid.get(r + ':' + c);
        if (cell) {
          td.dataset.blockId = String(cell.id);
          td.dataset.kind = 'cell';
          renderInline(td, cell.text, cell.spans, lookups);
        }
        tr.append(td);
      }
      tbody.append(tr);
    }
    return wrapper;
  }

  // Groups consecutive cells of one table into a single unit.
  function toUnits(blocks) {
    const units = [];
    const seen = new Map();
    for (const block of blocks) {
      const last = units[units.length - 1];
      if (block.kind === 'cell') {
        const table = String(block.table);
        if (last && last.table === table) {
          last.blocks.push(block);
          continue;
        }
        units.push({ key: 'table:' + table, table, blocks: [block] });
      } else {
        units.push({ key: 'block:' + String(block.id), blocks: [block] });
      }
    }
    // Keys must be unique even if a table shows up twice, split by a block.
    for (const u of units) {
      const count = seen.get(u.key) || 0;
      seen.set(u.key, count + 1);
      if (count > 0) u.key += '#' + count;
    }
    return units;
  }

  // DOM unit per key, with the JSON it was drawn from.
  const drawn = new Map();

  function renderDocument(documentState) {
    const blocks = (documentState && Array.isArray(documentState.blocks)) ? documentState.blocks : [];
    const lookups = {
      comments: new Map(((documentState && documentState.comments) || []).map((c) => [String(c.id), c])),
      changes: new Map(((documentState && documentState.changes) || []).map((c) => [String(c.id), c])),
    };

    const units = toUnits(blocks);
    const wanted = [];
    const keep = new Set();
    for (const unit of units) {
      const signature = JSON.stringify([unit.blocks, referencedLookups(unit.blocks, lookups)]);
      let entry = drawn.get(unit.key);
      if (!entry || entry.signature !== signature) {
        const node = unit.table !== undefined ? renderTable(unit, lookups) : renderBlock(unit.blocks[0], lookups);
        node.dataset.key = unit.key;
        if (entry) entry.node.replaceWith(node);
        entry = { node, signature };
        drawn.set(unit.key, entry);
      }
      keep.add(unit.key);
      wanted.push(entry.node);
    }

    for (const [key, entry] of drawn) {
      if (!keep.has(key)) {
        entry.node.remove();
        drawn.delete(key);
      }
    }

    // Put the nodes in order, moving only those that are out of place.
    let cursor = docEl.firstChild;
    for (const node of wanted) {
      if (node === cursor) {
        cursor = cursor.nextSibling;
      } else {
        docEl.insertBefore(node, cursor);
      }
    }
    while (cursor) {
      const next = cursor.nextSibling;
      cursor.remove();
      cursor = next;
    }

    docEl.classList.toggle('empty-doc', wanted.length === 0);
  }

  // ----------------------------------------------------------------- carets

  let lastParticipants = [];

  function findBlockElement(blockId) {
    for (const node of docEl.querySelectorAll('[data-block-id]')) {
      if (node.dataset.blockId === blockId) return node;
    }
    return null;
  }

  // The client rectangle of a code-point offset inside an element's text.
  function rectAt(element, offset) {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    let remaining = Math.max(0, Number(offset) || 0);
    let lastText = null;
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      lastText = t;
      const cps = Array.from(t.data);
      if (remaining <= cps.length) {
        return rangeRect(t, cps.slice(0, remaining).join('').length) || element.getBoundingClientRect();
      }
      remaining -= cps.length;
    }
    if (lastText) return rangeRect(lastText, lastText.data.length) || element.getBoundingClientRect();
    return element.getBoundingClientRect();
  }

  function rangeRect(textNode, index) {
    const range = document.createRange();
    range.setStart(textNode, index);
    range.collapse(true);
    const rects = range.getClientRects();
    if (rects.length > 0) return rects[rects.length - 1];
    const r = range.getBoundingClientRect();
    return (r.width === 0 && r.height === 0 && r.left === 0 && r.top === 0) ? null : r;
  }

  function drawCarets() {
    caretLayer.replaceChildren();
    const origin = caretLayer.getBoundingClientRect();
    const taken = new Map();
    for (const p of lastParticipants) {
      const caret = p.caret;
      if (!caret || caret.block === undefined || caret.block === null) continue;
      const target = findBlockElement(String(caret.block));
      if (!target) continue;
      const offset = caret.end !== undefined ? caret.end : caret.start;
      const rect = rectAt(target, offset);
      const lineHeight = Math.max(16, Math.min(rect.height || 0, 48)) || 20;
      const x = Math.round(rect.left - origin.left);
      const y = Math.round(rect.top - origin.top);
      // Pills at the same spot are stacked instead of hiding each other.
      const spot = Math.round(x / 8) + ':' + Math.round(y / 8);
      const stack = taken.get(spot) || 0;
      taken.set(spot, stack + 1);

      const colour = colourFor(p);
      const caretEl = make('div', p.agent ? 'caret caret-agent' : 'caret');
      caretEl.style.left = x + 'px';
      caretEl.style.top = y + 'px';
      caretEl.style.height = lineHeight + 'px';
      caretEl.style.setProperty('--who', colour);
      const pill = make('span', 'pill');
      pill.style.transform = `translateY(${-stack * 20}px)`;
      pill.append(make('span', 'pill-name', p.name || 'someone'));
      if (p.agent) pill.append(make('span', 'badge', 'agent'));
      caretEl.append(pill);
      caretLayer.append(caretEl);
      // A caret near the right edge keeps its pill inside the page instead of widening it.
      const over = pill.getBoundingClientRect().right - origin.right;
      if (over > 0) pill.style.left = `${-1 - Math.ceil(over)}px`;
    }
  }

  let caretFrame = 0;
  function scheduleCarets() {
    if (caretFrame) return;
    caretFrame = requestAnimationFrame(() => {
      caretFrame = 0;
      drawCarets();
    });
  }
  window.addEventListener('resize', scheduleCarets);

  // ------------------------------------------------------------ side panels

  function renderParticipants(participants) {
    const list = el('participants');
    list.replaceChildren();
    for (const p of participants) {
      const li = make('li', p.agent ? 'participant participant-agent' : 'participant');
      const swatch = make('span', 'swatch');
      swatch.style.background = colourFor(p);
      li.append(swatch, make('span', 'participant-name', p.name || 'someone'));
      if (p.agent) li.append(make('span', 'badge', 'agent'));
      if (p.caret && p.caret.block !== undefined && p.caret.block !== null) {
        li.append(make('span', 'participant-where', 'editing'));
      }
      list.append(li);
    }
    if (participants.length === 0) list.append(make('li', 'empty', 'Nobody is here.'));
  }

  function renderActivity(activity, participants) {
    const line = el('activity');
    const agent = participants.find((p) => p.agent);
    const who = agent ? agent.name : 'The agent';
    line.replaceChildren();
    if (!activity || !activity.label) {
      line.className = 'activity activity-idle';
      line.textContent = agent ? `${who} is idle.` : 'No agent has joined the room yet.';
      return;
    }
    line.className = 'activity activity-busy';
    const dot = make('span', 'activity-dot');
    dot.style.background = agentColour;
    line.append(dot, make('strong', null, who), document.createTextNode(': '), make('span', 'activity-label', activity.label));
    const where = [activity.operation, activity.resource].filter(Boolean).join(' on ');
    if (where) line.append(make('span', 'activity-where', ` (${where})`));
  }

  function renderRuns(runs) {
    const list = el('runs');
    list.replaceChildren();
    el('runs-empty').hidden = runs.length > 0;
    for (const run of runs) {
      const li = make('li', 'run');
      if (run.id !== undefined) li.dataset.runId = String(run.id);
      const head = make('div', 'run-head');
      head.append(make('span', 'instruction', run.instruction || ''));
      if (run.decision) head.append(make('span', 'decision', run.decision));
      li.append(head);
      const steps = Array.isArray(run.steps) ? run.steps : [];
      if (steps.length > 0) {
        const ol = make('ol', 'steps');
        for (const step of steps) ol.append(make('li', 'step', step && step.label !== undefined ? step.label : ''));
        li.append(ol);
      }
      list.append(li);
    }
  }

  function renderChat(chat) {
    const panel = el('chat-panel');
    const box = el('chat');
    panel.hidden = !chat;
    box.replaceChildren();
    if (!chat) return;
    const channels = Array.isArray(chat.channels) ? chat.channels : [];
    for (const channel of channels) {
      const section = make('div', 'channel');
      section.append(make('h3', 'channel-name', '#' + (channel.name || '')));
      const messages = Array.isArray(channel.messages) ? channel.messages : [];
      if (messages.length === 0) section.append(make('p', 'empty', 'No messages.'));
      const ul = make('ul', 'messages');
      for (const m of messages) {
        const li = make('li', 'message');
        li.append(make('span', 'author', m.author || 'someone'), make('span', 'message-text', m.text || ''));
        ul.append(li);
      }
      section.append(ul);
      box.append(section);
    }
    if (channels.length === 0) box.append(make('p', 'empty', 'No channels.'));
  }

  function renderPhotos(photos) {
    const panel = el('photos-panel');
    const box = el('photos');
    panel.hidden = !photos;
    box.replaceChildren();
    if (!photos) return;
    const files = Array.isArray(photos.photos) ? photos.photos : [];
    const albums = Array.isArray(photos.albums) ? photos.albums : [];

    box.append(make('h3', null, `Files (${files.length})`));
    const ul = make('ul', 'photo-files');
    for (const f of files) {
      const li = make('li', 'photo');
      const star = make('span', f.favorite ? 'star star-on' : 'star', f.favorite ? '★' : '☆');
      star.title = f.favorite ? 'favorite' : 'not a favorite';
      li.append(star, make('span', 'photo-file', f.file || f.id || ''));
      if (f.width !== undefined && f.height !== undefined) {
        li.append(make('span', 'photo-size', `${f.width}×${f.height}`));
      }
      ul.append(li);
    }
    box.append(ul);

    box.append(make('h3', null, `Albums (${albums.length})`));
    for (const album of albums) {
      const div = make('div', 'album');
      const members = Array.isArray(album.photos) ? album.photos : [];
      div.append(make('div', 'album-name', album.name || ''));
      div.append(make('div', 'album-photos', members.length ? members.join(', ') : 'empty'));
      box.append(div);
    }
  }

  const LOG_LINES = 50;
  function renderLog(log) {
    const list = el('log');
    const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.replaceChildren();
    for (const line of log.slice(-LOG_LINES)) list.append(make('li', null, line));
    if (atBottom) list.scrollTop = list.scrollHeight;
  }

  // ------------------------------------------------------------------ state

  const panelSignatures = new Map();
  function changed(name, value) {
    const s = JSON.stringify(value === undefined ? null : value);
    if (panelSignatures.get(name) === s) return false;
    panelSignatures.set(name, s);
    return true;
  }

  let shownVersion = null;

  function render(state) {
    if (!state || typeof state !== 'object') return;
    shownVersion = state.version;
    el('version').textContent = state.version !== undefined ? `version ${state.version}` : '';

    renderDocument(state.document);
    // Paragraphs go to the document: a room without one has no box to write them in.
    form.hidden = !state.document;

    const participants = Array.isArray(state.participants) ? state.participants : [];
    lastParticipants = participants;
    if (changed('participants', participants)) renderParticipants(participants);
    if (changed('activity', [state.activity, participants.find((p) => p.agent)?.name])) {
      renderActivity(state.activity, participants);
    }
    if (changed('runs', state.runs)) renderRuns(Array.isArray(state.runs) ? state.runs : []);
    if (changed('chat', state.chat)) renderChat(state.chat || null);
    if (changed('photos', state.photos)) renderPhotos(state.photos || null);
    if (changed('log', state.log)) renderLog(Array.isArray(state.log) ? state.log : []);
    scheduleCarets();
  }

  function setStatus(kind, text) {
    const status = el('status');
    status.className = 'status status-' + kind;
    status.textContent = text;
  }

  let retryDelay = 1000;
  let ended = false;

  function connect() {
    const source = new EventSource(withToken('events'));
    source.addEventListener('open', () => {
      retryDelay = 1000;
      setStatus('live', 'live');
    });
    // The room says when it ends: the page stops asking and says so.
    source.addEventListener('closed', () => {
      ended = true;
      source.close();
      setStatus('ended', 'the room has ended');
      input.disabled = true;
      button.disabled = true;
    });
    source.addEventListener('state', (event) => {
      let state;
      try {
        state = JSON.parse(event.data);
      } catch (err) {
        console.error('kelp room: bad state event', err);
        return;
      }
      setStatus('live', 'live');
      render(state);
    });
    // EventSource retries by itself after a dropped connection, but gives up for good after a
    // refusal (the room may be busy with other pages): then the page tries again itself, later
    // each time.
    source.addEventListener('error', () => {
      if (ended) return;
      setStatus('reconnecting', 'reconnecting…');
      if (source.readyState === EventSource.CLOSED) {
        setTimeout(connect, retryDelay);
        retryDelay = Math.min(retryDelay * 2, 15000);
      }
    });
  }

  // One snapshot right away, so the page is filled even before the first
  // event; a snapshot older than what the stream already showed is dropped.
  async function loadSnapshot() {
    try {
      const response = await fetch(withToken('state'), { cache: 'no-store' });
      if (!response.ok) return;
      const state = await response.json();
      if (shownVersion === null || (typeof state.version === 'number' && state.version > shownVersion)) {
        render(state);
      }
    } catch (err) {
      // The stream will bring the state; nothing to do.
    }
  }

  // ------------------------------------------------------------------- form

  const form = el('add-form');
  const input = el('paragraph');
  const button = el('add');
  const errorLine = el('add-error');

  function showError(text) {
    errorLine.textContent = text;
    errorLine.hidden = !text;
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const text = input.value;
    if (text.trim() === '') {
      showError('Type a paragraph first.');
      return;
    }
    button.disabled = true;
    try {
      const response = await fetch(withToken('paragraph'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ text }),
      });
      if (response.status === 204 || response.ok) {
        // Only clear what was sent: the box may have been edited meanwhile.
        if (input.value === text) input.value = '';
        showError('');
      } else {
        const body = (await response.text()).trim();
        showError(body || `The room refused the paragraph (HTTP ${response.status}).`);
      }
    } catch (err) {
      showError('Could not reach the room: ' + (err && err.message ? err.message : String(err)));
    } finally {
      button.disabled = false;
      input.focus();
    }
  });

  connect();
  loadSnapshot();
})();
