// The hook workbench page in a real browser: Debian's Chromium, driven by
// playwright-core, against `velmora hook serve` on loopback and a fresh
// database on the test PostgreSQL (scripts/services.sh).
//
//   VELMORA_TOOL=build/tools/velmora/velmora node --test workbench.test.mjs
//
// WORKBENCH_SCREENSHOT=FILE also saves a picture of the page after a run.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {Fixture, settled as settledOn} from './harness.mjs';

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

async function typeScript(text) {
  await page.fill('#script', text);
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
  assert.equal(await page.textContent('#gutter div.error'), '3');
  assert.match(await page.textContent('#check-messages li.error'), /SyntaxError/);
  await runAndWait();
  assert.match(await page.textContent('#decision'), /^none: the call failed/);
  assert.match(await page.textContent('#error'), /SyntaxError/);
  assert.equal(await page.textContent('#gutter div.error'), '3');

  await typeScript('function hookAction(ctx) {\n  return true;\n}\n');
  await page.waitForSelector('#check-status.ok');
  assert.equal(await page.$('#gutter div.error'), null);
});

test('a boss loads, its edited script saves and reads back from the database', async () => {
  await page.selectOption('#boss-picker', bossId);
  await page.waitForFunction(() => document.querySelector('#script').value.includes('false'));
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
  await page.waitForFunction(() => document.querySelector('#script').value.includes('useSkill(12)'));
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
  await page.waitForFunction(() => document.querySelector('#script').value.includes('useSkill'));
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
  await page.waitForFunction((part) => document.querySelector('#script').value.includes(part),
      scriptPart);
}

test('an unsaved draft survives a reload, and leaving or switching asks first', async () => {
  await openBoss(bossId, 'hookAction');
  const draft = 'function hookAction(ctx) {\n  // draft 1\n  return true;\n}';
  await typeScript(draft);
  const prompts = dialogs.length;
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.inputValue('#boss-picker'), bossId);
  assert.equal(await page.inputValue('#script'), draft);
  assert.match(await page.textContent('#save-status'), /unsaved draft is back/);
  assert.ok(dialogs.length > prompts, 'leaving with unsaved edits asks first');
  await page.selectOption('#boss-picker', '');
  assert.match(dialogs.at(-1), /^confirm: .*unsaved edits/);
});

test('Ctrl+S saves from anywhere on the page, and the page says so', async () => {
  await openBoss(bossId, 'hookAction');
  const edited = 'function hookAction(ctx) {\n  useSkill(21);\n  return true;\n}';
  await typeScript(edited);
  await page.click('#context');
  const saved = page.waitForResponse((r) => r.url().endsWith('/script'));
  await page.keyboard.press('Control+S');
  assert.equal((await settled(saved)).status(), 200);
  assert.equal(storedScript(), edited);
  assert.match(await page.textContent('#keys'), /Ctrl\+Enter runs, Ctrl\+S saves/);
});

test('a long run is stopped from the page and its result is not shown', async () => {
  await page.selectOption('#boss-picker', '');
  await typeScript('function hookAction() { for (;;) {} }');
  await page.fill('#repeat', '10000');
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/run'));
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
