// The configuration tables page: every table the server declares, listed
// a page at a time, with a form generated from the table's columns.  All
// it knows of a table comes from GET /api/tables.
'use strict';

const $ = (id) => document.getElementById(id);
const kPageRows = 50;
const kPickerRows = 500;

const state = {
  tables: [],    // from /api/tables
  table: null,   // the chosen one
  sort: 'id',
  desc: false,
  afters: [0],   // `after` of each page shown so far; the last is the current page's
  next: null,
  row: null,     // the row in the form as loaded (null: a new row)
  pickers: {},   // table name -> rows, for reference pickers
  import: null,  // the file of the import shown: {csv, name, basis of its dry run}
};

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (method !== 'GET') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body === undefined ? {} : body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    return { status: 0, body: { error: 'the server did not answer: ' + e.message } };
  }
  let doc = null;
  try { doc = await res.json(); } catch (e) { doc = { error: 'not JSON (' + res.status + ')' }; }
  // A session that ended (expired, logged out elsewhere): log in again.
  if (res.status === 401) location.assign('/login.html');
  return { status: res.status, body: doc };
}

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') node.className = v;
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return node;
}

function cellText(v) {
  if (v === null || v === undefined) return '';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

function setStatus(text) { $('status').textContent = text; }

function tablePath() { return '/api/tables/' + encodeURIComponent(state.table.name) + '/rows'; }

async function loadTables() {
  const r = await api('GET', '/api/tables');
  if (r.status !== 200) return setStatus(r.body.error);
  state.tables = r.body.tables;
  const picker = $('table-picker');
  picker.replaceChildren(...state.tables.map((t) =>
    el('option', { value: t.name }, `${t.name} (${t.rows})`)));
  const wanted = new URLSearchParams(location.search).get('table');
  if (wanted && state.tables.some((t) => t.name === wanted)) picker.value = wanted;
  chooseTable(picker.value);
}

function chooseTable(name) {
  state.table = state.tables.find((t) => t.name === name) || null;
  state.sort = 'id';
  state.desc = false;
  state.afters = [0];
  $('form-pane').hidden = true;
  $('import').hidden = true;
  $('export').href = state.table ? `/api/tables/${encodeURIComponent(name)}/export` : '#';
  if (state.table) loadPage();
}

async function loadPage() {
  const t = state.table;
  const q = new URLSearchParams({ limit: kPageRows, sort: state.sort });
  const after = state.afters[state.afters.length - 1];
  if (after) q.set('after', after);
  if (state.desc) q.set('desc', '1');
  if ($('filter').value) q.set('filter', $('filter').value);
  if ($('show-deleted').checked) q.set('deleted', '1');
  const r = await api('GET', tablePath() + '?' + q);
  if (r.status !== 200) return setStatus(r.body.error);
  setStatus('');
  state.next = r.body.next;
  $('list-title').textContent = `${t.name} — ${t.label}`;
  $('list-head').replaceChildren(...t.columns.map((c) => el('th', { title: c.comment || c.type },
    el('button', { type: 'button', onclick: () => sortBy(c.name) },
      c.name + (state.sort === c.name ? (state.desc ? ' ▼' : ' ▲') : '')))));
  $('list-body').replaceChildren(...r.body.rows.map((row) => {
    const tr = el('tr', { class: 'row' + (row.deleted_at ? ' deleted' : ''), 'data-id': row.id,
                          onclick: () => openRow(row.id) },
      ...t.columns.map((c) => el('td', { title: cellText(row[c.name]) }, cellText(row[c.name]))));
    return tr;
  }));
  $('prev-page').disabled = state.afters.length <= 1;
  $('first-page').disabled = state.afters.length <= 1;
  $('next-page').disabled = !state.next;
  $('page-note').textContent = `page ${state.afters.length}, ${r.body.rows.length} rows`;
}

function sortBy(column) {
  state.desc = state.sort === column ? !state.desc : false;
  state.sort = column;
  state.afters = [0];
  loadPage();
}

// ---- the row form ----

function editable(t) { return t.columns.filter((c) => !c.system); }

function inputFor(c, value) {
  const id = 'f-' + c.name;
  if (c.references) {
    // The current value stands alone until the target's rows arrive, so a
    // save meanwhile keeps it.
    const select = el('select', { id, 'data-kind': 'reference' },
      el('option', { value: value === null || value === undefined ? '' : JSON.stringify(value) },
        cellText(value)));
    fillPicker(select, c, value);
    return select;
  }
  switch (c.kind) {
    case 'bool':
      return el('input', { id, type: 'checkbox', checked: !!value, 'data-kind': c.kind });
    case 'integer':
    case 'number':
      return el('input', { id, type: 'number', step: c.kind === 'integer' ? '1' : 'any',
                           value: cellText(value), 'data-kind': c.kind });
    case 'list':
      return el('input', { id, type: 'text', value: value ? JSON.stringify(value) : '',
                           'data-kind': c.kind, placeholder: c.nullable ? '[1, 2] or empty' : '[1, 2]' });
    case 'object': {
      const area = el('textarea', { id, 'data-kind': c.kind, rows: 4 });
      area.value = value === null || value === undefined ? '' : JSON.stringify(value, null, 2);
      return area;
    }
    default: {
      const long = /varchar\((\d+)\)/.exec(c.type);
      if (long && Number(long[1]) > 255) {
        const area = el('textarea', { id, 'data-kind': c.kind, rows: 4 });
        area.value = cellText(value);
        return area;
      }
      return el('input', { id, type: 'text', value: cellText(value), 'data-kind': c.kind });
    }
  }
}

// A reference picker: the target's rows by their key, with a readable
// column beside it.
async function fillPicker(select, c, value) {
  const target = c.references.table;
  if (!state.pickers[target]) {
    const q = new URLSearchParams({ limit: kPickerRows, sort: c.references.column });
    const r = await api('GET', '/api/tables/' + encodeURIComponent(target) + '/rows?' + q);
    state.pickers[target] = r.status === 200 ? r.body.rows : [];
  }
  const rows = state.pickers[target];
  const options = [el('option', { value: '' }, c.nullable ? '(none)' : '(choose)')];
  let found = false;
  for (const row of rows) {
    const key = row[c.references.column];
    const label = row.remark || row.name || row.title || '';
    found = found || key === value;
    options.push(el('option', { value: JSON.stringify(key) }, `${key} — #${row.id} ${label}`));
  }
  if (value !== null && value !== undefined && !found) {
    options.push(el('option', { value: JSON.stringify(value) }, `${value} (no such row)`));
  }
  select.replaceChildren(...options);
  select.value = value === null || value === undefined ? '' : JSON.stringify(value);
}

function renderForm(row) {
  const t = state.table;
  state.row = row;
  $('form-pane').hidden = false;
  $('conflict').hidden = true;
  $('form-error').textContent = '';
  $('form-status').textContent = '';
  $('form-title').textContent = row ? `${t.name} #${row.id}` + (row.deleted_at ? ' (deleted)' : '')
                                    : `New row of ${t.name}`;
  $('delete').hidden = !row || !!row.deleted_at;
  $('restore').hidden = !row || !row.deleted_at;
  const fields = [];
  for (const c of t.columns) {
    const value = row ? row[c.name] : null;
    if (c.system) {
      if (row) fields.push(el('div', { class: 'field' }, el('label', {}, c.label || c.name),
                              el('span', {}, cellText(value))));
      continue;
    }
    const help = [c.comment, c.type + (c.not_null ? ', required' : ''),
                  c.default !== null ? 'default ' + c.default : ''].filter(Boolean).join(' · ');
    fields.push(el('div', { class: 'field', id: 'field-' + c.name },
      el('label', { for: 'f-' + c.name, title: c.name }, c.label || c.name),
      inputFor(c, row ? value : defaultOf(c)),
      el('span', { class: 'help' }, c.label ? `${c.name}: ${help}` : help),
      el('span', { class: 'problem', hidden: true })));
  }
  $('row-form').replaceChildren(...fields);
  if (row) loadHistory(row.id); else $('history').replaceChildren();
}

function defaultOf(c) {
  if (c.default === null) return c.kind === 'list' ? [] : null;
  const text = c.default.replace(/^'(.*)'$/, '$1');
  if (c.kind === 'integer' || c.kind === 'number') return Number(text);
  if (c.kind === 'list' || c.kind === 'object') {
    try { return JSON.parse(text); } catch (e) { return null; }
  }
  return text;
}

// The form's values as the API takes them.  What does not parse goes as
// typed, and the server says at the field what is wrong with it.
function formValues() {
  const out = {};
  for (const c of editable(state.table)) {
    const input = $('f-' + c.name);
    if (!input) continue;
    const raw = input.type === 'checkbox' ? input.checked : input.value;
    out[c.name] = parseValue(c, raw);
  }
  return out;
}

function parseValue(c, raw) {
  if (raw === true || raw === false) return raw;
  if (c.references) return raw === '' ? null : JSON.parse(raw);
  const text = raw.trim();
  switch (c.kind) {
    case 'integer':
    case 'number':
      return text === '' ? null : (Number.isNaN(Number(text)) ? text : Number(text));
    case 'list': {
      // A JSON array; numbers separated by commas are taken too.
      if (text === '') return c.nullable ? null : [];
      try { return JSON.parse(text.startsWith('[') ? text : '[' + text + ']'); } catch (e) { return text; }
    }
    case 'object':
      if (text === '') return null;
      try { return JSON.parse(text); } catch (e) { return text; }
    default:
      return raw;
  }
}

function showProblems(fields) {
  for (const node of document.querySelectorAll('.field')) {
    node.classList.remove('refused');
    const p = node.querySelector('.problem');
    if (p) { p.hidden = true; p.textContent = ''; }
  }
  for (const [column, message] of Object.entries(fields || {})) {
    const node = $('field-' + column);
    if (!node) continue;
    node.classList.add('refused');
    const p = node.querySelector('.problem');
    p.hidden = false;
    p.textContent = message;
  }
}

async function save(values, loaded) {
  const t = state.table;
  $('form-error').textContent = '';
  const r = loaded
    ? await api('PUT', tablePath() + '/' + loaded.id,
                Object.assign({}, values, { [t.update_time]: loaded[t.update_time] }))
    : await api('POST', tablePath(), values);
  showProblems(r.body.fields);
  if (r.status === 200) {
    renderForm(r.body.row);
    const warnings = (r.body.warnings || []).map((w) => `${w.column}: ${w.rule}`).join('; ');
    $('form-status').textContent = 'saved' + (warnings ? ' — warnings: ' + warnings : '');
    state.pickers = {};
    return loadPage();
  }
  if (r.status === 409) return showConflict(r.body.current, values);
  $('form-error').textContent = r.body.error;
}

function showConflict(theirs, mine) {
  $('conflict').hidden = false;
  const rows = [];
  for (const c of editable(state.table)) {
    const a = cellText(theirs[c.name]);
    const b = cellText(mine[c.name]);
    rows.push(el('tr', {}, el('td', {}, c.name), el('td', { class: a !== b ? 'differs' : '' }, a),
                 el('td', { class: a !== b ? 'differs' : '' }, b)));
  }
  $('conflict-body').replaceChildren(...rows);
  $('keep-mine').onclick = () => save(formValues(), theirs);
  $('take-theirs').onclick = () => renderForm(theirs);
}

async function openRow(id) {
  const r = await api('GET', tablePath() + '/' + id);
  if (r.status !== 200) return setStatus(r.body.error);
  for (const tr of document.querySelectorAll('tr.row')) {
    tr.classList.toggle('selected', tr.dataset.id === String(id));
  }
  renderForm(r.body.row);
}

async function setDeleted(deleted) {
  const row = state.row;
  const r = deleted ? await api('DELETE', tablePath() + '/' + row.id)
                    : await api('POST', tablePath() + '/' + row.id + '/restore');
  if (r.status !== 200) {
    showProblems(r.body.fields);
    $('form-error').textContent = r.body.error;
    return;
  }
  renderForm(r.body.row);
  loadPage();
}

async function loadHistory(id) {
  const r = await api('GET', tablePath() + '/' + id + '/history');
  if (r.status !== 200) return $('history').replaceChildren(el('li', {}, r.body.error));
  $('history').replaceChildren(...r.body.history.slice().reverse().map((h) => {
    const changes = [];
    for (const [k, v] of Object.entries(h.after || {})) {
      const before = h.before ? h.before[k] : undefined;
      if (JSON.stringify(before) !== JSON.stringify(v)) {
        changes.push(`${k}: ${before === undefined ? '' : cellText(before) + ' → '}${cellText(v)}`);
      }
    }
    const last = h === r.body.history[r.body.history.length - 1];
    return el('li', {}, `${h.at} ${h.account} ${h.action} `,
      last ? '' : el('button', { type: 'button', class: 'revert', 'data-entry': h.id,
                                 onclick: () => revertTo(h) }, 'Restore this version'),
      el('div', { class: 'changes' }, changes.join('; ')));
  }));
}

// An earlier version back as a new edit over the row as loaded; when the
// row changed meanwhile, theirs and the version are shown side by side.
async function revertTo(entry) {
  const t = state.table;
  const loaded = state.row;
  $('form-error').textContent = '';
  const r = await api('POST', `${tablePath()}/${loaded.id}/history/${entry.id}/revert`,
                      { [t.update_time]: loaded[t.update_time] });
  showProblems(r.body.fields);
  if (r.status === 200) {
    renderForm(r.body.row);
    $('form-status').textContent = `restored the version of ${entry.at}`;
    state.pickers = {};
    return loadPage();
  }
  if (r.status === 409) {
    renderForm(Object.assign({}, loaded, pick(entry.after, editable(t).map((c) => c.name))));
    state.row = loaded;
    return showConflict(r.body.current, formValues());
  }
  $('form-error').textContent = r.body.error;
}

function pick(obj, keys) {
  const out = {};
  for (const k of keys) if (k in obj) out[k] = obj[k];
  return out;
}

// ---- import ----

// The chosen file's dry run: what it would add, change and delete, and
// what the rules say; nothing is applied until confirmed.
async function dryRunImport(file) {
  const csv = await file.text();
  state.import = { csv, name: file.name, basis: null };
  const r = await api('POST', `/api/tables/${encodeURIComponent(state.table.name)}/import`,
                      { csv, apply: false, delete_missing: $('import-delete-missing').checked });
  showImport(r, false);
}

function showImport(r, applied) {
  $('import').hidden = false;
  $('import-title').textContent = applied ? `Imported ${state.import.name}`
                                          : `Import ${state.import.name}: dry run, nothing changed yet`;
  const t = r.body.table;
  $('import-summary').textContent = t
    ? `${t.added.length} added, ${t.changed.length} changed, ${t.deleted.length} deleted, ` +
      `${t.untouched} untouched` + (r.body.errors ? ` — ${r.body.errors} errors` : '')
    : r.body.error;
  const items = [];
  for (const a of (t ? t.added : [])) items.push(el('li', {}, `+ #${a.id} (${a.place})`));
  for (const c of (t ? t.changed : [])) {
    const fields = Object.entries(c.fields)
      .map(([k, v]) => `${k}: ${cellText(v.old)} → ${cellText(v.new)}`).join('; ');
    items.push(el('li', {}, `~ #${c.id} (${c.place})`, el('div', { class: 'changes' }, fields)));
  }
  for (const id of (t ? t.deleted : [])) items.push(el('li', {}, `− #${id} (deleted)`));
  $('import-changes').replaceChildren(...items);
  $('import-violations').replaceChildren(...(r.body.violations || []).map((v) =>
    el('li', {}, `${v.severity}: ${v.table} #${v.id} ${v.column}: ${v.rule} ${cellText(v.value)}` +
                 (v.place ? ` (${v.place})` : ''))));
  state.import.basis = r.status === 200 && !applied ? r.body.basis : null;
  $('import-apply').hidden = applied || !state.import.basis;
  $('import-status').textContent = applied ? 'applied' : (r.status === 200 ? '' : r.body.error);
}

async function applyImport() {
  const imp = state.import;
  const r = await api('POST', `/api/tables/${encodeURIComponent(state.table.name)}/import`,
                      { csv: imp.csv, apply: true, basis: imp.basis,
                        delete_missing: $('import-delete-missing').checked });
  if (r.status === 200) {
    showImport(r, true);
    state.pickers = {};
    return loadPage();
  }
  $('import-status').textContent = r.body.error +
    (r.status === 409 ? ' — the dry run below is out of date' : '');
  if (r.status === 409) $('import-apply').hidden = true;
}

// ---- publish ----

// What a publish would change: the live tables against the current release.
async function openRelease() {
  $('release-pane').hidden = false;
  $('release-violations').replaceChildren();
  $('release-status').textContent = '';
  const r = await api('GET', '/api/release');
  if (r.status !== 200) {
    $('release-summary').textContent = r.body.error;
    return;
  }
  const cur = r.body.current;
  $('release-current').textContent = cur
    ? `current: #${cur.number} by ${cur.author}, ${cur.published_at} ${cur.message}`
    : 'nothing published yet';
  const diff = r.body.diff;
  $('release-summary').textContent = diff.length
    ? `${diff.length} tables differ from ${cur ? 'release #' + cur.number : 'an empty release'}`
    : 'the live tables are those of the current release: nothing to publish';
  $('release-diff').replaceChildren(...diff.map((d) => {
    const lines = [];
    for (const id of d.added) lines.push(`+ #${id}`);
    for (const id of d.removed) lines.push(`− #${id}`);
    for (const c of d.changed) {
      lines.push(`~ #${c.id} ` + Object.entries(c.fields)
        .map(([k, v]) => `${k}: ${cellText(v.old)} → ${cellText(v.new)}`).join('; '));
    }
    const shown = d.added.length + d.removed.length + d.changed.length;
    const all = d.added_count + d.removed_count + d.changed_count;
    if (shown < all) lines.push(`… and ${all - shown} more`);
    return el('li', { 'data-table': d.table },
      `${d.table}: ${d.added_count} added, ${d.removed_count} removed, ${d.changed_count} changed`,
      el('div', { class: 'changes' }, lines.join('\n')));
  }));
}

async function publish() {
  $('release-status').textContent = 'publishing…';
  const r = await api('POST', '/api/release/publish', { message: $('release-message').value });
  $('release-violations').replaceChildren(...(r.body.violations || []).map((v) =>
    el('li', {}, `${v.severity}: ${v.table} #${v.id} ${v.column}: ${v.rule} ${cellText(v.value)}`)));
  if (r.status !== 200) {
    $('release-status').textContent = r.body.error;
    return;
  }
  const rel = r.body.release;
  await openRelease();
  $('release-status').textContent = r.body.status === 'published'
    ? `published release #${rel.number}`
    : `nothing to publish: the content is that of release #${rel.number}`;
  $('release-message').value = '';
}

document.addEventListener('DOMContentLoaded', () => {
  $('table-picker').addEventListener('change', (e) => chooseTable(e.target.value));
  $('filter').addEventListener('change', () => { state.afters = [0]; loadPage(); });
  $('show-deleted').addEventListener('change', () => { state.afters = [0]; loadPage(); });
  $('next-page').addEventListener('click', () => { state.afters.push(state.next); loadPage(); });
  $('prev-page').addEventListener('click', () => { state.afters.pop(); loadPage(); });
  $('first-page').addEventListener('click', () => { state.afters = [0]; loadPage(); });
  $('new-row').addEventListener('click', () => renderForm(null));
  $('save').addEventListener('click', () => save(formValues(), state.row));
  $('delete').addEventListener('click', () => setDeleted(true));
  $('restore').addEventListener('click', () => setDeleted(false));
  $('logout').addEventListener('click', logOut);
  $('import-file').addEventListener('change', (e) => {
    if (e.target.files.length) dryRunImport(e.target.files[0]);
    e.target.value = '';
  });
  $('import-delete-missing').addEventListener('change', () => {
    if (state.import) dryRunImport(new File([state.import.csv], state.import.name));
  });
  $('import-apply').addEventListener('click', applyImport);
  $('open-release').addEventListener('click', openRelease);
  $('release-close').addEventListener('click', () => { $('release-pane').hidden = true; });
  $('publish').addEventListener('click', publish);
  $('import-cancel').addEventListener('click', () => { $('import').hidden = true; state.import = null; });
  showAccount();
  loadTables();
});

// Who is logged in, when the server has accounts.
async function showAccount() {
  const info = await api('GET', '/api/info');
  if (info.status !== 200 || !info.body.login) return;
  const me = await api('GET', '/api/me');
  if (me.status !== 200) return;
  $('open-release').hidden = !me.body.publish;
  $('account').textContent = `${me.body.name} (${me.body.role})`;
  $('account').hidden = false;
  $('logout').hidden = false;
}

async function logOut() {
  await api('POST', '/api/logout');
  location.assign('/login.html');
}
