// The tables page in a real browser: Debian's Chromium, driven by
// playwright-core, against `velmora serve --allow-save` on loopback and a
// fresh database on the test PostgreSQL (scripts/services.sh).
//
//   VELMORA_TOOL=build/tools/velmora/velmora node --test tables.test.mjs
//
// TABLES_SCREENSHOT=FILE also saves a picture of the list and the row form.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {Fixture, settled as settledOn} from './harness.mjs';

let fx, url, page;

const psql = (sql) => fx.psql(sql);

before(async () => {
  fx = new Fixture('tables');
  psql(`INSERT INTO config_map ("createTime", "updateTime", map_id, remark)
        VALUES (now(), now(), 40, 'forest'), (now(), now(), 41, 'cave')`);
  // 10,000 bosses: the list pages through them.
  psql(`INSERT INTO config_boss ("createTime", "updateTime", lv, mon_id, map_id, remark)
        SELECT now(), now(), 1, 300 + i, 40, 'boss ' || i FROM generate_series(1, 10000) AS i`);
  url = await fx.serve(['serve', '--port', '0', '--allow-save']);
  page = await fx.browse();
  await openTable();
});

after(async () => {
  await fx?.close();
});

const settled = (answer) => settledOn(page, answer);

function answerTo(part) {
  return page.waitForResponse((r) => r.url().includes(part));
}

async function openTable() {
  const listed = answerTo('/api/tables/config_boss/rows?');
  await page.goto(url + 'tables.html?table=config_boss');
  await settled(listed);
}

async function openRow(id) {
  const history = answerTo(`/rows/${id}/history`);
  await page.click(`tr.row[data-id="${id}"]`);
  await settled(history);
}

async function save() {
  const saved = page.waitForResponse((r) => r.request().method() !== 'GET');
  await page.click('#save');
  return settled(saved);
}

const firstColumn = () => page.$$eval('#list-body tr', (rows) => rows.map((r) => r.dataset.id));

test('a table of 10,000 rows pages forward and back', async () => {
  const first = await firstColumn();
  assert.equal(first.length, 50);
  let listed = answerTo('/rows?');
  await page.click('#next-page');
  await settled(listed);
  const second = await firstColumn();
  assert.equal(second.length, 50);
  assert.ok(Number(second[0]) > Number(first[49]));
  listed = answerTo('/rows?');
  await page.click('#prev-page');
  await settled(listed);
  assert.deepEqual(await firstColumn(), first);
  listed = answerTo('/rows?');
  await page.fill('#filter', 'boss 9999');
  await page.dispatchEvent('#filter', 'change');
  await settled(listed);
  assert.equal((await firstColumn()).length, 1);
  await page.fill('#filter', '');
  listed = answerTo('/rows?');
  await page.dispatchEvent('#filter', 'change');
  await settled(listed);
});

test('an edit is saved; a refused value is shown at its field', async () => {
  const [id] = await firstColumn();
  const maps = answerTo('/api/tables/config_map/rows?');
  await openRow(id);
  await settled(maps);
  // The reference picker offers the maps by key and remark.
  const options = await page.$$eval('#f-map_id option', (os) => os.map((o) => o.textContent));
  assert.ok(options.some((o) => o.startsWith('41 — ') && o.endsWith('cave')), options.join('|'));
  await page.selectOption('#f-map_id', '41');
  await page.fill('#f-remark', 'edited in the page');
  let answer = await save();
  assert.equal(answer.status(), 200);
  assert.equal(psql(`SELECT map_id || ' ' || remark FROM config_boss WHERE id = ${id}`),
      '41 edited in the page');
  if (process.env.TABLES_SCREENSHOT) await page.screenshot({path: process.env.TABLES_SCREENSHOT});

  await page.fill('#f-s_kill', 'oops');
  answer = await save();
  assert.equal(answer.status(), 422);
  assert.match(await page.textContent('#field-s_kill .problem'), /expected a list/);
  assert.equal(psql(`SELECT remark FROM config_boss WHERE id = ${id}`), 'edited in the page');
});

test('a save over a row changed elsewhere shows theirs beside mine; keeping mine saves it',
    async () => {
  const id = (await firstColumn())[1];
  await openRow(id);
  psql(`UPDATE config_boss SET remark = 'theirs', "updateTime" = now() WHERE id = ${id}`);
  await page.fill('#f-remark', 'mine');
  let answer = await save();
  assert.equal(answer.status(), 409);
  const differs = await page.$$eval('#conflict-body td.differs', (cs) => cs.map((c) => c.textContent));
  assert.deepEqual(differs, ['theirs', 'mine']);
  const saved = page.waitForResponse((r) => r.request().method() === 'PUT');
  await page.click('#keep-mine');
  answer = await settled(saved);
  assert.equal(answer.status(), 200);
  assert.equal(psql(`SELECT remark FROM config_boss WHERE id = ${id}`), 'mine');
});

test('delete and restore, each in the history', async () => {
  const id = (await firstColumn())[2];
  await openRow(id);
  // Each change shows the row again with its history: wait for both.
  let history = answerTo(`/rows/${id}/history`);
  let answer = page.waitForResponse((r) => r.request().method() === 'DELETE');
  await page.click('#delete');
  await settled(answer);
  await settled(history);
  assert.equal(psql(`SELECT deleted_at IS NOT NULL FROM config_boss WHERE id = ${id}`), 't');
  history = answerTo(`/rows/${id}/history`);
  answer = page.waitForResponse((r) => r.url().endsWith('/restore'));
  await page.click('#restore');
  await settled(answer);
  await settled(history);
  assert.equal(psql(`SELECT deleted_at IS NULL FROM config_boss WHERE id = ${id}`), 't');
  const entries = await page.$$eval('#history li', (items) => items.map((i) => i.textContent));
  assert.match(entries[0], / local restore /);
  assert.match(entries[1], / local delete /);
});

test('an earlier version restored from the history is a new edit', async () => {
  const id = (await firstColumn())[3];
  await openRow(id);
  for (const remark of ['version two', 'version three']) {
    await page.fill('#f-remark', remark);
    const history = answerTo(`/rows/${id}/history`);
    assert.equal((await save()).status(), 200);
    await settled(history);
  }
  // Newest first: the second entry is "version two".
  const history = answerTo(`/rows/${id}/history`);
  const answer = page.waitForResponse((r) => r.url().endsWith('/revert'));
  await page.click('#history li:nth-child(2) button.revert');
  assert.equal((await settled(answer)).status(), 200);
  await settled(history);
  assert.equal(psql(`SELECT remark FROM config_boss WHERE id = ${id}`), 'version two');
  assert.equal(await page.inputValue('#f-remark'), 'version two');
  const entries = await page.$$eval('#history li', (items) => items.map((i) => i.textContent));
  assert.equal(entries.length, 3);
  assert.match(entries[0], / local revert /);
});

test('import: the dry run first, then applied', async () => {
  const id = (await firstColumn())[4];
  const csv = `id,remark\r\n${id},imported in the page\r\n`;
  let answer = page.waitForResponse((r) => r.url().endsWith('/import'));
  await page.setInputFiles('#import-file',
      {name: 'config_boss.csv', mimeType: 'text/csv', buffer: Buffer.from(csv)});
  assert.equal((await settled(answer)).status(), 200);
  assert.match(await page.textContent('#import-summary'), /^0 added, 1 changed, 0 deleted/);
  assert.match(await page.textContent('#import-changes'), /remark: .* → imported in the page/);
  assert.notEqual(psql(`SELECT remark FROM config_boss WHERE id = ${id}`), 'imported in the page');

  answer = page.waitForResponse((r) => r.url().endsWith('/import'));
  const listed = answerTo('/rows?');
  await page.click('#import-apply');
  assert.equal((await settled(answer)).status(), 200);
  await settled(listed);
  assert.equal(await page.textContent('#import-status'), 'applied');
  assert.equal(psql(`SELECT remark FROM config_boss WHERE id = ${id}`), 'imported in the page');
  assert.equal(psql(`SELECT account || ' ' || action FROM velmora_history
                     WHERE table_name = 'config_boss' AND row_id = ${id} ORDER BY id DESC LIMIT 1`),
      'local import');
});

test('publish: the diff, a refusal by the rules, then a release', async () => {
  psql(`INSERT INTO config_boss ("createTime", "updateTime", lv, mon_id, map_id, remark)
        VALUES (now(), now(), 1, 1, 9999, 'lost boss')`);
  let answer = answerTo('/api/release');
  await page.click('#open-release');
  await settled(answer);
  assert.match(await page.textContent('#release-summary'), /tables differ from an empty release/);
  assert.match(await page.textContent('#release-diff'), /config_boss: \d+ added/);

  await page.fill('#release-message', 'from the page');
  answer = page.waitForResponse((r) => r.url().endsWith('/api/release/publish'));
  await page.click('#publish');
  assert.equal((await settled(answer)).status(), 422);
  assert.match(await page.textContent('#release-violations'), /error: config_boss #\d+ map_id/);
  assert.equal(psql('SELECT count(*) FROM velmora_release'), '0');

  psql(`DELETE FROM config_boss WHERE remark = 'lost boss'`);
  answer = page.waitForResponse((r) => r.url().endsWith('/api/release/publish'));
  const reread = page.waitForResponse((r) => r.url().endsWith('/api/release') &&
                                             r.request().method() === 'GET');
  await page.click('#publish');
  assert.equal((await settled(answer)).status(), 200);
  await settled(reread);
  await page.waitForFunction(() => document.getElementById('release-status').textContent !== 'publishing…');
  assert.equal(await page.textContent('#release-status'), 'published release #1');
  assert.equal(psql('SELECT author || \' \' || message FROM velmora_release'), 'local from the page');
  assert.match(await page.textContent('#release-summary'), /nothing to publish/);
});

test('at 390 px wide the list, the import and the publish panes fit', async () => {
  await page.setViewportSize({width: 390, height: 800});
  try {
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 390, `the page is ${wide} px wide`);
    for (const selector of ['#open-release', '#publish', '#release-message', '#release-close',
      '#new-row', '#export', 'label[for=import-file]', '#import-cancel', '#next-page']) {
      await page.locator(selector).scrollIntoViewIfNeeded();
      const box = await page.locator(selector).boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= 390,
          `${selector} at ${JSON.stringify(box)}`);
    }
  } finally {
    await page.setViewportSize({width: 1500, height: 900});
  }
});
