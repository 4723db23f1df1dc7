// The hook workbench page in a real browser: Debian's Chromium, driven by
// playwright-core, against `velmora hook serve` on loopback and a fresh
// database on the test PostgreSQL (scripts/services.sh).
//
//   VELMORA_TOOL=build/tools/velmora/velmora node --test workbench.test.mjs
//
// WORKBENCH_SCREENSHOT=FILE also saves a picture of the page after a run.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {Fixture, settled as settledOn, tool} from './harness.mjs';

let fx, url, page, bossId;
// Prompts the page raised (all accepted), newest last.
const dialogs = [];

const psql = (sql) => fx.psql(sql);

function storedScript() {
  return psql(`SELECT script FROM config_boss WHERE id = ${bossId}`);
}

before(async () => {
  fx = new Fixture('workbench');
  bossId = psql(`INSERT INTO config_boss ("createTime", "updateTime", lv, mon_id, map_id, script)
      VALUES (now(), now(), 1, 301, 40, 'function hookAction(ctx) { return false; }'),
             (now(), now(), 1, 302, 41, '') RETURNING id`).split('\n')[0];
  url = await fx.serve(['hook', 'serve', '--port', '0', '--allow-save']);
  page = await fx.browse();
  // What the page's policy blocked (the editor's files or its styles).
  await page.addInitScript(() => {
    window.blocked = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.blocked.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.type() + ': ' + dialog.message());
    dialog.accept();
  });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await fx?.close();
});

// Drafts of earlier tests would come back over a boss's stored script.
async function forgetDrafts() {
  await page.evaluate(() => localStorage.clear());
}

// Replaces the editor's text as a paste does (an edit, kept as a draft).
async function typeScript(text) {
  await page.evaluate((t) => {
    const cm = document.querySelector('.CodeMirror').CodeMirror;
    cm.replaceRange(t, {line: 0, ch: 0}, {line: cm.lastLine()}, 'paste');
  }, text);
}

function scriptText() {
  return page.evaluate(() => document.querySelector('.CodeMirror').CodeMirror.getValue());
}

async function waitForScript(part) {
  await page.waitForFunction((want) =>
    document.querySelector('.CodeMirror').CodeMirror.getValue().includes(want), part);
}

// The editor with the cursor at LINE:CH (from 0), focused for typing.
async function focusEditorAt(line, ch) {
  await page.evaluate(([l, c]) => {
    const cm = document.querySelector('.CodeMirror').CodeMirror;
    cm.focus();
    cm.setCursor({line: l, ch: c});
  }, [line, ch]);
}

// Line numbers of the lines whose gutter holds `selector`.
function linesWith(selector) {
  return page.$$eval(`.CodeMirror-gutter-wrapper:is(${selector}) .CodeMirror-linenumber,` +
      `.CodeMirror-gutter-wrapper:has(${selector}) .CodeMirror-linenumber`,
  (nodes) => nodes.map((n) => n.textContent));
}

const settled = (answer) => settledOn(page, answer);

async function runAndWait() {
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/run'));
  await page.click('#run');
  await settled(answered);
}

test('a typed script runs: decision, callback calls and changed context on the page', async () => {
  await typeScript('function hookAction(ctx) {\n  ctx.round = 9;\n  useSkill(77);\n' +
      '  switchPet(5);\n  return true;\n}\n');
  await runAndWait();
  assert.equal(await page.textContent('#decision'), 'true');
  const calls = await page.$$eval('#calls tr', (rows) =>
    rows.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(calls, [['1', 'useSkill', '77'], ['2', 'switchPet', '5']]);
  const changed = await page.$$eval('#after li.changed[data-key]', (items) =>
    items.map((i) => i.dataset.key));
  assert.deepEqual(changed.sort(), ['action', 'catch_time', 'round', 'skill_id']);
  assert.match(await page.textContent('#elapsed'), /(µs|ms)$/);
  if (process.env.WORKBENCH_SCREENSHOT) {
    await page.screenshot({path: process.env.WORKBENCH_SCREENSHOT});
  }
});

test('a syntax error is shown with its line marked in the editor', async () => {
  await typeScript('function hookAction(ctx) {\n  return true;\n  var = 3;\n}\n');
  await page.waitForSelector('#check-status.bad');
  assert.deepEqual(await linesWith('.CodeMirror-lint-marker-error'), ['3']);
  assert.match(await page.textContent('#check-messages li.error'), /SyntaxError/);
  await runAndWait();
  assert.match(await page.textContent('#decision'), /^none: the call failed/);
  assert.match(await page.textContent('#error'), /SyntaxError/);
  assert.deepEqual(await linesWith('.marked-number'), ['3']);

  await typeScript('function hookAction(ctx) {\n  return true;\n}\n');
  await page.waitForSelector('#check-status.ok');
  assert.deepEqual(await linesWith('.CodeMirror-lint-marker-error, .marked-number'), []);
});

test('a global no hook realm defines is marked at its word, as a finding that fails', async () => {
  await typeScript('function hookAction(ctx) {\n  console.log(ctx.round);\n  return true;\n}\n');
  await page.waitForSelector('#check-status.bad');
  assert.deepEqual(await linesWith('.CodeMirror-lint-marker-error'), ['2']);
  assert.equal(await page.textContent('.CodeMirror-lint-mark-error'), 'console');
  assert.match(await page.textContent('#check-messages li.error'), /^line 2: .*console/);
});

test('typing ctx and a dot lists the context\'s fields, and a pick completes the name',
    async () => {
  // The same fields as `velmora hook context` lists.
  const records = JSON.parse(execFileSync(tool, ['hook', 'context']).toString()).records;
  const fieldsOf = (noun) => records.find((r) => r.record === noun).fields.map((f) => f.name);
  const hints = () =>
    page.$$eval('.CodeMirror-hints .hint-name', (n) => n.map((x) => x.textContent));

  await typeScript('function hookAction(ctx) {\n  \n}\n');
  await focusEditorAt(1, 2);
  await page.keyboard.type('return ctx.');
  await page.waitForSelector('.CodeMirror-hints');
  assert.deepEqual(await hints(), fieldsOf('context'));
  await page.keyboard.type('ro');
  await page.waitForFunction(() =>
    document.querySelectorAll('.CodeMirror-hints .hint-name').length === 1);
  assert.deepEqual(await hints(), ['round']);
  await page.keyboard.press('Enter');
  assert.equal(await page.$('.CodeMirror-hints'), null);
  await page.keyboard.type(' > 2 && ctx.skills[0].');
  await page.waitForSelector('.CodeMirror-hints');
  assert.deepEqual(await hints(), fieldsOf('skill'));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await scriptText(),
      'function hookAction(ctx) {\n  return ctx.round > 2 && ctx.skills[0].can_use\n}\n');
  // No list where no field fits: in a string, after another name.
  await page.keyboard.type(" + 'ctx.");
  await page.keyboard.type("' + Math.");
  assert.equal(await page.$('.CodeMirror-hints'), null);
  await page.keyboard.press('Escape');
});

test('the editor colours the script, matches brackets and indents', async () => {
  await typeScript('function hookAction(ctx) {\n  return true;\n}');
  await focusEditorAt(0, 26);  // just after the opening brace
  await page.waitForSelector('.CodeMirror-matchingbracket');
  const coloured = (style) => page.$$eval(style, (n) => n.map((x) => x.textContent));
  assert.deepEqual(await coloured('.CodeMirror-matchingbracket'), ['{', '}']);
  assert.deepEqual(await coloured('.cm-keyword'), ['function', 'return']);
  assert.deepEqual(await coloured('.cm-atom'), ['true']);
  // Enter indents the next line; an opening bracket gets its closing one.
  await page.keyboard.press('Enter');
  await page.keyboard.type('useSkill(');
  assert.equal(await scriptText(),
      'function hookAction(ctx) {\n  useSkill()\n  return true;\n}');
  assert.deepEqual(await page.evaluate(() => window.blocked), [],
      'the page\'s policy blocked nothing the editor needs');
});

test('a boss loads, its edited script saves and reads back from the database', async () => {
  await page.selectOption('#boss-picker', bossId);
  await waitForScript('false');
  const edited = 'function hookAction(ctx) {\n  useSkill(12);\n  return true;\n}';
  await typeScript(edited);
  const saved = page.waitForResponse((r) => r.url().endsWith('/script'));
  await page.click('#save');
  assert.equal((await settled(saved)).status(), 200);
  assert.match(await page.textContent('#save-status'), new RegExp(`saved to boss ${bossId}`));
  assert.equal(storedScript(), edited);
  assert.match(fx.serverLog, new RegExp(`boss ${bossId}: script saved`));
});

test('a script that does not compile or is too long is refused and the row stays', async () => {
  await forgetDrafts();
  await page.selectOption('#boss-picker', '');
  await page.selectOption('#boss-picker', bossId);
  await waitForScript('useSkill(12)');
  const before = storedScript();
  for (const [script, reason] of [
    ['function hookAction( {\n}', /SyntaxError/],
    ['function hookAction() { return 1; }\n//' + 'x'.repeat(1100), /too long/],
  ]) {
    await typeScript(script);
    const answered = page.waitForResponse((r) => r.url().endsWith('/script'));
    await page.click('#save');
    assert.equal((await settled(answered)).status(), 422);
    assert.match(await page.textContent('#save-status'), reason);
    assert.equal(storedScript(), before);
  }
});

test('a save over a row changed since it was loaded is refused', async () => {
  await forgetDrafts();
  await page.selectOption('#boss-picker', '');
  await page.selectOption('#boss-picker', bossId);
  await waitForScript('useSkill');
  psql(`UPDATE config_boss SET script = 'function hookAction() { return 2; }',
      "updateTime" = now() WHERE id = ${bossId}`);
  await typeScript('function hookAction() { return 3; }');
  const answered = page.waitForResponse((r) => r.url().endsWith('/script'));
  await page.click('#save');
  assert.equal((await settled(answered)).status(), 409);
  assert.match(await page.textContent('#save-status'), /changed since loaded/);
  assert.equal(storedScript(), 'function hookAction() { return 2; }');
});

// Opens the boss afresh, whatever was open before (prompts are accepted).
// Waits until the page says the boss is loaded: the editor may already hold
// a script with the same words (a draft of an earlier test), and typing
// before the load ends would be overwritten by it.
async function openBoss(id, scriptPart) {
  await page.selectOption('#boss-picker', '');
  const loaded = page.waitForResponse((r) => r.url().endsWith('/api/bosses/' + id));
  await page.selectOption('#boss-picker', id);
  await settled(loaded);
  await page.waitForFunction((want) =>
    document.querySelector('#save-status').textContent.startsWith(want), `loaded boss ${id}`);
  await waitForScript(scriptPart);
}

test('an unsaved draft survives a reload, and leaving or switching asks first', async () => {
  await openBoss(bossId, 'hookAction');
  const draft = 'function hookAction(ctx) {\n  // draft 1\n  return true;\n}';
  await typeScript(draft);
  const prompts = dialogs.length;
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.inputValue('#boss-picker'), bossId);
  assert.equal(await scriptText(), draft);
  assert.match(await page.textContent('#save-status'), /unsaved draft is back/);
  assert.ok(dialogs.length > prompts, 'leaving with unsaved edits asks first');
  await page.selectOption('#boss-picker', '');
  assert.match(dialogs.at(-1), /^confirm: .*unsaved edits/);
});

test('Ctrl+S saves once, from anywhere on the page and in the editor, and the page says so',
    async () => {
  await openBoss(bossId, 'hookAction');
  const saves = [];
  const count = (r) => {
    if (r.url().endsWith('/script')) saves.push(r.method());
  };
  page.on('request', count);
  try {
    for (const [where, skill] of [['#context', 21], ['.CodeMirror', 22]]) {
      const edited = `function hookAction(ctx) {\n  useSkill(${skill});\n  return true;\n}`;
      await typeScript(edited);
      await page.click(where);
      const saved = page.waitForResponse((r) => r.url().endsWith('/script'));
      await page.keyboard.press('Control+S');
      assert.equal((await settled(saved)).status(), 200, where);
      assert.equal(storedScript(), edited);
      assert.match(await page.textContent('#save-status'), /^saved to boss/);
    }
    // A key the editor took is not handled again by the page (a second
    // save over the old updateTime would be refused).
    assert.deepEqual(saves, ['PUT', 'PUT']);
  } finally {
    page.off('request', count);
  }
  assert.match(await page.textContent('#keys'), /Ctrl\+Enter runs, Ctrl\+S saves/);
});

test('a long run is stopped from the page and its result is not shown', async () => {
  await page.selectOption('#boss-picker', '');
  await typeScript('function hookAction() { for (;;) {} }');
  await page.fill('#repeat', '10000');
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/run'));
  await page.click('.CodeMirror');
  await page.keyboard.press('Control+Enter');
  await page.waitForSelector('#stop:not([disabled])');
  // The run is going once the server lists it.
  await page.waitForFunction(async () =>
    (await (await fetch('/api/runs')).json()).runs.length === 1);
  await page.click('#stop');
  assert.equal((await settled(answered)).status(), 409);
  assert.equal(await page.textContent('#error'), 'Stopped.');
  assert.equal(await page.$$eval('#calls tr', (rows) => rows.length), 0);
  assert.ok(await page.isDisabled('#stop'));
  await page.fill('#repeat', '1');
});

test('at 390 px wide the header wraps and every button is within reach', async () => {
  await page.setViewportSize({width: 390, height: 800});
  try {
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, `the page is ${wide} px wide`);
    for (const button of await page.$$('button')) {
      const box = await button.boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= 390,
          `${await button.textContent()} at ${JSON.stringify(box)}`);
    }
  } finally {
    await page.setViewportSize({width: 1500, height: 900});
  }
});
