// The hook workbench page: edits a boss hook script and a battle context,
// asks the workbench server to check and run them, and shows the answers.
// Everything the server says is put on the page as text, never as markup.
'use strict';

const CHECK_DELAY_MS = 400;
const LINE_PX = 20;

const $ = (id) => document.getElementById(id);

const state = {
  example: null,     // the example context, from the server
  sentContext: null, // the context of the last run, to compare with the one after
  boss: null,        // {id, updateTime} of the boss loaded into the editor
  canSave: false,
  checkTimer: 0,
  checkSeq: 0,       // answers to older checks are dropped
  runId: null,       // the run going, to stop it by
  runSeq: 0,         // answers to older runs are dropped
  savedScript: null, // the script as last loaded or saved, to tell unsaved edits
};

// Drafts are kept in the browser per boss ("new" for a script of no boss).
const DRAFT_PREFIX = 'velmora-hook-draft:';

async function api(method, path, body) {
  const init = {method, headers: {}};
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    return {status: 0, json: {error: 'the workbench server does not answer: ' + e.message}};
  }
  let json;
  try {
    json = await res.json();
  } catch (e) {
    json = {error: 'HTTP ' + res.status};
  }
  // A session that ended (expired, logged out elsewhere): log in again.
  if (res.status === 401) location.assign('/login.html');
  return {status: res.status, json};
}

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

// ---- the editor: line numbers and the marked line ----

let markedLine = 0;

function renderGutter() {
  const lines = $('script').value.split('\n').length;
  const gutter = $('gutter');
  if (gutter.childElementCount !== lines) {
    gutter.replaceChildren();
    for (let i = 1; i <= lines; i++) gutter.appendChild(el('div', String(i)));
  }
  for (const [i, node] of [...gutter.children].entries()) {
    node.classList.toggle('error', i + 1 === markedLine);
  }
  syncScroll();
}

function syncScroll() {
  const editor = $('script');
  $('gutter').scrollTop = editor.scrollTop;
  const mark = $('line-mark');
  mark.hidden = markedLine === 0;
  mark.style.top = (6 + (markedLine - 1) * LINE_PX - editor.scrollTop) + 'px';
}

function markLine(line) {
  markedLine = Number.isInteger(line) && line > 0 ? line : 0;
  renderGutter();
}

function goToLine(line) {
  const editor = $('script');
  const lines = editor.value.split('\n');
  let offset = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) offset += lines[i].length + 1;
  editor.focus();
  editor.setSelectionRange(offset, offset);
  editor.scrollTop = Math.max(0, (line - 3) * LINE_PX);
  syncScroll();
}

function messageItem(text, kind, line) {
  const item = el('li', text, kind);
  if (line) {
    item.dataset.line = line;
    item.addEventListener('click', () => goToLine(line));
  }
  return item;
}

// ---- check ----

// What the check's error says about the script, by its kind.
const ERROR_KINDS = {
  syntax: 'does not compile',
  length: 'too long to save',
  unreadable: 'cannot be read',
  engine: 'could not be checked',
};

function scheduleCheck() {
  clearTimeout(state.checkTimer);
  state.checkTimer = setTimeout(check, CHECK_DELAY_MS);
}

async function check() {
  clearTimeout(state.checkTimer);
  const seq = ++state.checkSeq;
  const {status, json} = await api('POST', '/api/check', {script: $('script').value});
  if (seq !== state.checkSeq) return;
  const list = $('check-messages');
  list.replaceChildren();
  const checkStatus = $('check-status');
  if (status !== 200) {
    checkStatus.textContent = json.error || 'check failed';
    checkStatus.className = 'bad';
    return;
  }
  const entry = json.scripts[0];
  if (entry.error) {
    list.appendChild(messageItem(entry.error.message, 'error', entry.error.line));
    markLine(entry.error.line);
  } else {
    markLine(0);
  }
  // Findings of severity "error" compile but will fail in the game.
  let fails = false;
  for (const w of entry.warnings) {
    fails = fails || w.severity === 'error';
    list.appendChild(messageItem(`line ${w.line}: ${w.message}`, w.severity, w.line));
  }
  if (entry.warnings_dropped > 0) {
    list.appendChild(messageItem(`and ${entry.warnings_dropped} more findings`, 'warning'));
  }
  checkStatus.textContent = entry.error ? ERROR_KINDS[entry.error.kind] || 'check failed'
      : fails ? 'compiles, but will fail in the game' : 'compiles';
  checkStatus.className = entry.error || fails ? 'bad' : 'ok';
}

// ---- run ----

// The run request from the page, or a message saying what to fix.
function runRequest() {
  const request = {
    script: $('script').value,
    repeat: Number($('repeat').value) || 1,
    unset: [],
    console: $('console').checked,
  };
  if (!$('use-skill').checked) request.unset.push('use-skill');
  if (!$('switch-pet').checked) request.unset.push('switch-pet');
  const mode = $('arg-mode').value;
  state.sentContext = null;
  if (mode === 'context') {
    try {
      request.context = JSON.parse($('context').value);
    } catch (e) {
      return {problem: 'the context is not valid JSON: ' + e.message};
    }
    state.sentContext = request.context;
  } else if (mode === 'integer') {
    request.arg = $('arg-integer').value.trim();
  } else {
    request.arg = mode;
  }
  return {request};
}

function newRunId() {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function run() {
  if (state.runId) return;  // one run at a time from a page
  $('context-error').textContent = '';
  const {request, problem} = runRequest();
  if (problem) {
    $('context-error').textContent = problem;
    return;
  }
  clearResult();
  const seq = ++state.runSeq;
  state.runId = request.run_id = newRunId();
  setRunning(true);
  try {
    const {status, json} = await api('POST', '/api/run', request);
    if (seq !== state.runSeq) return;
    if (status !== 200) {
      showRunFailure(status === 409 && json.error === 'run stopped' ? 'Stopped.' :
          json.error || 'HTTP ' + status);
      return;
    }
    showRun(json);
  } finally {
    if (seq === state.runSeq) {
      state.runId = null;
      setRunning(false);
    }
  }
}

async function stopRun() {
  if (!state.runId) return;
  await api('POST', '/api/run/stop', {run_id: state.runId});
}

function setRunning(running) {
  $('run').disabled = running;
  $('stop').disabled = !running;
  if (running) $('decision').textContent = 'running\u2026';
}

// Nothing of an earlier run stays on the page once another starts.
function clearResult() {
  $('decision').textContent = '\u2014';
  $('decision').className = '';
  $('elapsed').textContent = '\u2014';
  $('error-box').hidden = true;
  $('error').textContent = '';
  $('error-frame').textContent = '';
  $('hint').textContent = '';
  $('run-warnings').replaceChildren();
  $('calls').replaceChildren();
  $('calls-note').textContent = '';
  $('console-box').hidden = true;
  $('console-lines').textContent = '';
  $('after').replaceChildren();
  markLine(0);
}

function showRunFailure(message) {
  clearResult();
  $('error-box').hidden = false;
  $('error').textContent = message;
  $('error-frame').textContent = '';
  $('hint').textContent = '';
}

function formatMicros(us) {
  if (typeof us !== 'number') return '\u2014';
  return us < 1000 ? us + ' \u00b5s' : (us / 1000).toFixed(2) + ' ms';
}

function showRun(out) {
  // A call that failed (did not compile, passed a limit) made no decision;
  // the game takes it as false.
  $('decision').textContent = out.error ? 'none: the call failed (the game takes false)' :
      String(out.decision);
  $('decision').className = out.error ? 'failed' : String(out.decision);
  $('elapsed').textContent = formatMicros(out.elapsed_us);

  $('error-box').hidden = !out.error;
  $('error').textContent = out.error || '';
  const frame = out.error_at && out.error_at.frame ? out.error_at.frame : '';
  const stack = (out.stack || [])
      .map((f) => `    at ${f.function || '(top level)'} (line ${f.line}, column ${f.column})`)
      .join('\n');
  $('error-frame').textContent = frame + (stack ? stack + '\n' : '');
  $('hint').textContent = out.hint || '';
  markLine(out.error_at ? out.error_at.line : 0);

  const warnings = $('run-warnings');
  warnings.replaceChildren();
  for (const w of out.warnings || []) warnings.appendChild(messageItem(w, 'warning'));

  const calls = $('calls');
  calls.replaceChildren();
  out.calls.forEach((call, i) => {
    const row = el('tr');
    row.append(el('td', String(i + 1)), el('td', call.fn), el('td', String(call.arg)));
    calls.appendChild(row);
  });
  $('calls-note').textContent = out.calls.length === 0 ? 'The script called no callback.' :
      out.calls_dropped > 0 ? `and ${out.calls_dropped} more calls` : '';

  $('console-box').hidden = !Array.isArray(out.console);
  $('console-lines').textContent = Array.isArray(out.console) ? out.console.join('\n') : '';

  const after = $('after');
  // Compared with the context the call got, defaults filled in, so that a
  // field the request left out is not taken for one the script changed.
  const before = out.context_before !== undefined ? out.context_before : state.sentContext;
  after.replaceChildren(tree(out.context, before, before !== null));
}

// The context as nested lists; with `compare`, leaves that differ from
// `before` are marked and show the value they had.
function tree(value, before, compare) {
  const list = el('ul');
  if (value === null || typeof value !== 'object') {
    list.appendChild(leaf('', value, before, compare));
    return list;
  }
  for (const [key, child] of Object.entries(value)) {
    const old = before !== null && typeof before === 'object' ? before[key] : undefined;
    if (child !== null && typeof child === 'object') {
      const item = el('li', key + (Array.isArray(child) ? ' [' + child.length + ']' : ''));
      if (compare && JSON.stringify(child) !== JSON.stringify(old)) item.classList.add('changed');
      item.appendChild(tree(child, old === undefined ? null : old, compare));
      list.appendChild(item);
    } else {
      list.appendChild(leaf(key, child, old, compare));
    }
  }
  return list;
}

function leaf(key, value, before, compare) {
  const item = el('li', (key ? key + ': ' : '') + JSON.stringify(value));
  item.dataset.key = key;
  if (compare && JSON.stringify(value) !== JSON.stringify(before)) {
    item.classList.add('changed');
    item.appendChild(el('span', 'was ' + (before === undefined ? 'unset' : JSON.stringify(before)),
        'was'));
  }
  return item;
}

// ---- bosses ----

async function loadBossList() {
  const {status, json} = await api('GET', '/api/bosses');
  if (status !== 200) {
    setSaveStatus(json.error || 'cannot list the bosses', true);
    return;
  }
  const picker = $('boss-picker');
  for (const boss of json.bosses) {
    const label = `#${boss.id} map ${boss.map_id}, monster ${boss.mon_id}` +
        (boss.remark ? ' \u2014 ' + boss.remark : '') +
        (boss.first_line ? ' \u2014 ' + boss.first_line : '');
    const option = el('option', label);
    option.value = String(boss.id);
    picker.appendChild(option);
  }
}

async function loadBoss(id) {
  if (!id) {
    state.boss = null;
    state.savedScript = null;
    updateSaveButton();
    setSaveStatus('', false);
    restoreDraft();
    rememberBoss();
    check();
    return;
  }
  const {status, json} = await api('GET', '/api/bosses/' + encodeURIComponent(id));
  if (status !== 200) {
    setSaveStatus(json.error || 'cannot load the boss', true);
    return;
  }
  state.boss = {id: json.id, updateTime: json.updateTime};
  state.savedScript = json.script;
  $('script').value = json.script;
  markLine(0);
  updateSaveButton();
  setSaveStatus(`loaded boss ${json.id}`, false);
  if (restoreDraft()) setSaveStatus(`loaded boss ${json.id}; your unsaved draft is back`, false);
  rememberBoss();
  check();
}

async function save() {
  if (!state.boss) return;
  $('save').disabled = true;
  const {status, json} = await api('PUT', `/api/bosses/${state.boss.id}/script`,
      {script: $('script').value, updateTime: state.boss.updateTime});
  updateSaveButton();
  if (status === 200) {
    state.boss.updateTime = json.updateTime;
    state.savedScript = json.script;
    keepDraft();
    setSaveStatus(`saved to boss ${json.id}`, false);
    return;
  }
  if (status === 409) {
    setSaveStatus('not saved: changed since loaded; pick the boss again to see the stored script',
        true);
    return;
  }
  const line = json.check && json.check.error ? json.check.error.line : null;
  if (line) markLine(line);
  setSaveStatus(json.error || 'not saved', true);
}

function updateSaveButton() {
  const button = $('save');
  button.disabled = !(state.canSave && state.boss);
  button.title = state.canSave ? '' : 'saving is off: start the workbench with --allow-save';
}

function setSaveStatus(text, bad) {
  $('save-status').textContent = text;
  $('save-status').className = bad ? 'bad' : '';
}

// ---- drafts: nothing typed is lost ----

function draftKey() {
  return DRAFT_PREFIX + (state.boss ? String(state.boss.id) : 'new');
}

// Keeps the script and context of the boss in the browser; a boss script
// equal to the stored one needs no draft.
function keepDraft() {
  try {
    const script = $('script').value;
    if (state.boss && script === state.savedScript) {
      localStorage.removeItem(draftKey());
    } else {
      localStorage.setItem(draftKey(), JSON.stringify({script, context: $('context').value}));
    }
  } catch (e) {
    // Storage full or off: the page works on without drafts.
  }
}

// Puts the kept draft of the boss on the page; true when there was one.
function restoreDraft() {
  let draft = null;
  try {
    draft = JSON.parse(localStorage.getItem(draftKey()) || 'null');
  } catch (e) {
    draft = null;
  }
  if (!draft || typeof draft.script !== 'string') return false;
  $('script').value = draft.script;
  if (typeof draft.context === 'string' && draft.context) $('context').value = draft.context;
  renderGutter();
  return true;
}

function rememberBoss() {
  try {
    localStorage.setItem(DRAFT_PREFIX + 'boss', state.boss ? String(state.boss.id) : '');
  } catch (e) {
    // as in keepDraft
  }
}

function unsavedEdits() {
  return state.boss !== null && $('script').value !== state.savedScript;
}

async function pickBoss(picker) {
  if (unsavedEdits() &&
      !confirm(`Boss ${state.boss.id} has unsaved edits (kept as a draft in this browser). ` +
          'Switch anyway?')) {
    picker.value = String(state.boss.id);
    return;
  }
  await loadBoss(picker.value);
}

// ---- start ----

async function resetContext() {
  if (!state.example) {
    const {status, json} = await api('GET', '/api/context/example');
    if (status !== 200) {
      $('context-error').textContent = json.error || 'cannot load the example context';
      return;
    }
    state.example = json;
  }
  $('context').value = JSON.stringify(state.example, null, 2);
}

function wire() {
  const editor = $('script');
  editor.addEventListener('input', () => {
    renderGutter();
    scheduleCheck();
    keepDraft();
  });
  $('context').addEventListener('input', keepDraft);
  editor.addEventListener('scroll', syncScroll);
  editor.addEventListener('keydown', (e) => {
    if (e.key === 'Tab' && !e.shiftKey) {
      e.preventDefault();
      editor.setRangeText('  ', editor.selectionStart, editor.selectionEnd, 'end');
      renderGutter();
      scheduleCheck();
      keepDraft();
    }
  });
  // From anywhere on the page: Ctrl+Enter runs, Ctrl+S saves.
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      run();
    } else if (e.key === 's' || e.key === 'S') {
      e.preventDefault();
      if (state.canSave && state.boss) {
        save();
      } else {
        setSaveStatus(state.canSave ? 'pick a boss to save to' :
            'saving is off: start the workbench with --allow-save', true);
      }
    }
  });
  window.addEventListener('beforeunload', (e) => {
    if (!unsavedEdits()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  $('run').addEventListener('click', run);
  $('stop').addEventListener('click', stopRun);
  $('check').addEventListener('click', check);
  $('reset-context').addEventListener('click', resetContext);
  $('arg-mode').addEventListener('change', () => {
    const mode = $('arg-mode').value;
    $('arg-integer').hidden = mode !== 'integer';
    $('context').disabled = mode !== 'context';
  });
  $('boss-picker').addEventListener('change', (e) => pickBoss(e.target));
  $('save').addEventListener('click', save);
}

async function start() {
  wire();
  renderGutter();
  await resetContext();
  restoreDraft();
  check();
  const {status, json} = await api('GET', '/api/info');
  $('tables-link').hidden = !(status === 200 && json.tables);
  if (status === 200 && json.database) {
    state.canSave = json.save;
    $('boss-bar').hidden = false;
    updateSaveButton();
    await loadBossList();
    await reopenBoss();
  }
  document.body.dataset.ready = 'true';
}

// After a reload, the boss that was open is open again (with its draft).
async function reopenBoss() {
  let id = '';
  try {
    id = localStorage.getItem(DRAFT_PREFIX + 'boss') || '';
  } catch (e) {
    id = '';
  }
  const picker = $('boss-picker');
  if (!id || ![...picker.options].some((o) => o.value === id)) return;
  picker.value = id;
  await loadBoss(id);
}

start();
