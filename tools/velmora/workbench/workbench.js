// The hook workbench page: edits a boss hook script and a battle context,
// asks the workbench server to check and run them, and shows the answers.
// Everything the server says is put on the page as text, never as markup.
'use strict';

const CHECK_DELAY_MS = 400;

const $ = (id) => document.getElementById(id);

const state = {
  example: null,     // the example context, from the server
  sentContext: null, // the context of the last run, to compare with the one after
  boss: null,        // {id, updateTime} of the boss loaded into the editor
  canSave: false,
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

// ---- the editor (CodeMirror): colouring, brackets, completion, marks ----

let editor = null;  // made in start()

// Puts a script into the editor as a fresh text: undo does not go back
// into another boss's script.
function setScript(text) {
  editor.setValue(text);
  editor.clearHistory();
}

// The line a run's error or a refused save points at: its number and the
// line itself tinted until the next edit, run or check.
let markedLine = null;

function markLine(line) {
  if (markedLine && editor.lineInfo(markedLine)) {
    editor.removeLineClass(markedLine, 'background', 'marked-line');
    editor.removeLineClass(markedLine, 'gutter', 'marked-number');
  }
  markedLine = null;
  if (!Number.isInteger(line) || line < 1 || line > editor.lineCount()) return;
  markedLine = editor.addLineClass(line - 1, 'background', 'marked-line');
  editor.addLineClass(markedLine, 'gutter', 'marked-number');
}

function goToLine(line) {
  const at = CodeMirror.Pos(Math.min(Math.max(line, 1), editor.lineCount()) - 1, 0);
  editor.focus();
  editor.setCursor(at);
  editor.scrollIntoView(at, 3 * editor.defaultTextHeight());
}

function messageItem(text, kind, line) {
  const item = el('li', text, kind);
  if (line) {
    item.dataset.line = line;
    item.addEventListener('click', () => goToLine(line));
  }
  return item;
}

// A finding of the check as the lint gutter shows it: at its line and
// column (both counted from 1), underlining the word that starts there.
function annotation(line, column, message, severity) {
  const ln = Math.min(Math.max(Number(line) || 1, 1), editor.lineCount()) - 1;
  const text = editor.getLine(ln);
  let from = Math.min(Math.max((Number(column) || 1) - 1, 0), text.length);
  const word = /^[\w$]+/.exec(text.slice(from));
  let to = from + (word ? word[0].length : 1);
  if (to > text.length) {  // at the end of the line: its last character
    to = text.length;
    from = Math.max(to - 1, 0);
  }
  return {from: CodeMirror.Pos(ln, from), to: CodeMirror.Pos(ln, to), message, severity};
}

// ---- completion of the context's fields ----

// The fields scripts see, from GET /api/context: record name to fields.
const contextRecords = new Map();
// The record the hook's argument is.
const CONTEXT_RECORD = 'context';

async function loadContextFields() {
  const {status, json} = await api('GET', '/api/context');
  if (status !== 200 || !Array.isArray(json.records)) return;
  for (const record of json.records) contextRecords.set(record.record, record.fields || []);
}

// The hook's parameter, however the hook is bound: function hookAction(x),
// hookAction = function (x), hookAction = (x) => or x =>.
const HOOK_PARAMETER = /\bhookaction\s*(?:=\s*(?:function\b[\w$\s]*)?)?\(?\s*([A-Za-z_$][\w$]*)/i;

// The names the hook's argument goes by: ctx, and the hook's parameter.
function contextNames(text) {
  const names = new Set(['ctx']);
  const hook = HOOK_PARAMETER.exec(text);
  if (hook) names.add(hook[1]);
  return names;
}

// The member expression ending at the end of `text` ("ctx.our.h",
// "ctx.skills[0]."): its names from the root and the part being typed.
function memberChain(text) {
  const prefix = /[\w$]*$/.exec(text)[0];
  let i = text.length - prefix.length;
  const names = [];
  const skipSpace = () => {
    while (i > 0 && /\s/.test(text[i - 1])) i--;
  };
  for (;;) {
    skipSpace();
    if (text[i - 1] !== '.') break;
    i--;
    if (text[i - 1] === '?') i--;  // optional chaining
    skipSpace();
    // Indexes name no field: ctx.skills[0] is a skill.
    while (text[i - 1] === ']') {
      let depth = 0;
      do {
        i--;
        if (text[i] === ']') depth++;
        if (text[i] === '[') depth--;
      } while (i > 0 && depth > 0);
      if (depth > 0) return null;
      skipSpace();
    }
    const name = /[A-Za-z_$][\w$]*$/.exec(text.slice(0, i));
    if (!name) return null;
    names.unshift(name[0]);
    i -= name[0].length;
  }
  if (names.length === 0 || (i > 0 && text[i - 1] === '.')) return null;
  return {names, prefix};
}

// show-hint's source: the fields of the record before the dot.
function hintFields(cm) {
  const cursor = cm.getCursor();
  const token = cm.getTokenAt(cursor);
  if (token.type && /string|comment/.test(token.type)) return null;
  const chain = memberChain(cm.getLine(cursor.line).slice(0, cursor.ch));
  if (!chain || !contextNames(cm.getValue()).has(chain.names[0])) return null;
  let fields = contextRecords.get(CONTEXT_RECORD);
  for (const name of chain.names.slice(1)) {
    const field = (fields || []).find((f) => f.name === name);
    fields = field && field.record ? contextRecords.get(field.record) : null;
  }
  if (!fields) return null;
  const list = fields.filter((f) => f.name.startsWith(chain.prefix)).map((f) => ({
    text: f.name,
    render(node) {
      node.append(el('span', f.name, 'hint-name'), el('span', shortType(f.type), 'hint-type'));
      node.title = f.meaning || '';
    },
  }));
  if (list.length === 0) return null;
  return {list, from: CodeMirror.Pos(cursor.line, cursor.ch - chain.prefix.length), to: cursor};
}

// "unsigned 32-bit integer (0..4294967295; ...)" as "unsigned 32-bit integer".
function shortType(type) {
  const cut = String(type || '').indexOf(' (');
  return cut < 0 ? String(type || '') : type.slice(0, cut);
}

// ---- check ----

// What the check's error says about the script, by its kind.
const ERROR_KINDS = {
  syntax: 'does not compile',
  length: 'too long to save',
  unreadable: 'cannot be read',
  engine: 'could not be checked',
};

// The lint addon's source: checks the script on the server (a moment after
// the last edit, or at once from Check), lists the findings under the
// editor and hands them back to be marked at their lines.
function lintScript(text, update) {
  check(text).then((annotations) => {
    if (annotations) update(annotations);
  });
}

// The annotations of the check, or null when a later check overtook it.
async function check(text) {
  const seq = ++state.checkSeq;
  const {status, json} = await api('POST', '/api/check', {script: text});
  if (seq !== state.checkSeq) return null;
  const list = $('check-messages');
  list.replaceChildren();
  const checkStatus = $('check-status');
  if (status !== 200) {
    checkStatus.textContent = json.error || 'check failed';
    checkStatus.className = 'bad';
    return [];
  }
  const entry = json.scripts[0];
  const annotations = [];
  if (entry.error) {
    list.appendChild(messageItem(entry.error.message, 'error', entry.error.line));
    if (entry.error.line) {
      annotations.push(annotation(entry.error.line, entry.error.column, entry.error.message,
          'error'));
    }
  }
  // Findings of severity "error" compile but will fail in the game.
  let fails = false;
  for (const w of entry.warnings) {
    fails = fails || w.severity === 'error';
    list.appendChild(messageItem(`line ${w.line}: ${w.message}`, w.severity, w.line));
    annotations.push(annotation(w.line, w.column, w.message, w.severity));
  }
  if (entry.warnings_dropped > 0) {
    list.appendChild(messageItem(`and ${entry.warnings_dropped} more findings`, 'warning'));
  }
  checkStatus.textContent = entry.error ? ERROR_KINDS[entry.error.kind] || 'check failed'
      : fails ? 'compiles, but will fail in the game' : 'compiles';
  checkStatus.className = entry.error || fails ? 'bad' : 'ok';
  return annotations;
}

// ---- run ----

// The run request from the page, or a message saying what to fix.
function runRequest() {
  const request = {
    script: editor.getValue(),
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
    return;
  }
  const {status, json} = await api('GET', '/api/bosses/' + encodeURIComponent(id));
  if (status !== 200) {
    setSaveStatus(json.error || 'cannot load the boss', true);
    return;
  }
  state.boss = {id: json.id, updateTime: json.updateTime};
  state.savedScript = json.script;
  // The draft is read before the stored script replaces the editor's text.
  const draft = readDraft();
  setScript(json.script);
  updateSaveButton();
  setSaveStatus(`loaded boss ${json.id}`, false);
  if (putDraft(draft)) setSaveStatus(`loaded boss ${json.id}; your unsaved draft is back`, false);
  rememberBoss();
}

async function save() {
  if (!state.boss) return;
  $('save').disabled = true;
  const {status, json} = await api('PUT', `/api/bosses/${state.boss.id}/script`,
      {script: editor.getValue(), updateTime: state.boss.updateTime});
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
    const script = editor.getValue();
    if (state.boss && script === state.savedScript) {
      localStorage.removeItem(draftKey());
    } else {
      localStorage.setItem(draftKey(), JSON.stringify({script, context: $('context').value}));
    }
  } catch (e) {
    // Storage full or off: the page works on without drafts.
  }
}

// The kept draft of the boss, or null.
function readDraft() {
  try {
    const draft = JSON.parse(localStorage.getItem(draftKey()) || 'null');
    return draft && typeof draft.script === 'string' ? draft : null;
  } catch (e) {
    return null;
  }
}

// Puts a draft on the page; true when there was one.
function putDraft(draft) {
  if (!draft) return false;
  setScript(draft.script);
  if (typeof draft.context === 'string' && draft.context) $('context').value = draft.context;
  return true;
}

// Puts the kept draft of the boss on the page; true when there was one.
function restoreDraft() {
  return putDraft(readDraft());
}

function rememberBoss() {
  try {
    localStorage.setItem(DRAFT_PREFIX + 'boss', state.boss ? String(state.boss.id) : '');
  } catch (e) {
    // as in keepDraft
  }
}

function unsavedEdits() {
  return state.boss !== null && editor.getValue() !== state.savedScript;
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

// The editor in place of the script's text box; its keys as the page's.
function makeEditor() {
  const keys = {
    'Ctrl-Enter': () => run(),
    'Cmd-Enter': () => run(),
    'Ctrl-S': () => saveFromKeys(),
    'Cmd-S': () => saveFromKeys(),
    'Ctrl-Space': 'autocomplete',
    'Tab': (cm) => cm.execCommand(cm.somethingSelected() ? 'indentMore' : 'insertSoftTab'),
    'Shift-Tab': 'indentLess',
  };
  editor = CodeMirror.fromTextArea($('script'), {
    mode: 'javascript',
    lineNumbers: true,
    indentUnit: 2,
    tabSize: 2,
    matchBrackets: true,
    autoCloseBrackets: true,
    extraKeys: keys,
    gutters: ['CodeMirror-lint-markers', 'CodeMirror-linenumbers'],
    lint: {getAnnotations: lintScript, async: true, delay: CHECK_DELAY_MS, highlightLines: true},
    hintOptions: {hint: hintFields, completeSingle: false},
    screenReaderLabel: 'Boss hook script',
  });
  editor.on('change', (cm, change) => {
    markLine(0);
    // Text the page put there (a boss, a draft) is no edit to keep.
    if (change.origin !== 'setValue') keepDraft();
  });
  // A dot after the context (or one of its records) offers the fields.
  editor.on('inputRead', (cm, change) => {
    if (change.text.length === 1 && change.text[0] === '.' && !cm.state.completionActive) {
      cm.showHint();
    }
  });
}

function saveFromKeys() {
  if (state.canSave && state.boss) {
    save();
  } else {
    setSaveStatus(state.canSave ? 'pick a boss to save to' :
        'saving is off: start the workbench with --allow-save', true);
  }
}

function wire() {
  $('context').addEventListener('input', keepDraft);
  // From anywhere on the page: Ctrl+Enter runs, Ctrl+S saves.  Keys the
  // editor took (its own bindings of the same) are not taken twice.
  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.altKey) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      run();
    } else if (e.key === 's' || e.key === 'S') {
      e.preventDefault();
      saveFromKeys();
    }
  });
  window.addEventListener('beforeunload', (e) => {
    if (!unsavedEdits()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  $('run').addEventListener('click', run);
  $('stop').addEventListener('click', stopRun);
  $('check').addEventListener('click', () => editor.performLint());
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
  makeEditor();
  wire();
  await Promise.all([resetContext(), loadContextFields()]);
  restoreDraft();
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
