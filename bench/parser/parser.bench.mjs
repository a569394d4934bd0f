// The capture parser and launcher ranking, which run on every keystroke in the quick box: the shipped modules
// (apps/desktop/dist) timed in Node, and in headless Chromium on a page of the real program.
//
// Parsing: every sentence of the parser's test table, read with parseCapture at a fixed "now". Ranking: each
// keystroke of a few typed queries ranked over 5,000 launcher entries in the shape `launcher_list` delivers
// (names with their per-segment pinyin readings, run counts), with launch statistics.
//
// Browsers coarsen performance.now(), so each sample is one sentence parsed (or one keystroke ranked) several
// times back to back, divided by that count; Node is measured the same way so the two compare.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const root = new URL('../../', import.meta.url).pathname;
const build = process.env.QUIBRA_BUILD ?? join(root, 'build');
process.env.QUIBRA_BIN ??= join(build, 'quibra');
const assets = join(root, 'apps/desktop/dist/assets');
const assetName = (module) => {
  const name = readdirSync(assets).find((f) => f.startsWith(`${module}-`) && f.endsWith('.js'));
  if (!name) throw new Error(`no built ${module} module in ${assets}: build the program first`);
  return name;
};

/** The sentences of the parser's test table (the first text of each case). */
const table = readFileSync(join(root, 'apps/desktop/web/src/parse.test.ts'), 'utf8');
const sentences = [...table.matchAll(/^\s*\['([^'\n]+)', \[/gm)].map((m) => m[1]);

/** The timed work; self-contained, so that it runs as it is in Node and in the page. */
async function workload({ parseUrl, quickUrl, sentences, rounds, repeat }) {
  const { parseCapture } = await import(parseUrl);
  const { rankEntries } = await import(quickUrl);
  let seed = 7;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const chars = [
    ['微', 'wei'], ['信', 'xin', 'shen'], ['网', 'wang'], ['易', 'yi'], ['云', 'yun'], ['音', 'yin'], ['乐', 'le', 'yue'],
    ['腾', 'teng'], ['讯', 'xun'], ['会', 'hui', 'kuai'], ['议', 'yi'], ['钉', 'ding'], ['长', 'chang', 'zhang'], ['百', 'bai'],
    ['度', 'du'], ['输', 'shu'], ['入', 'ru'], ['法', 'fa'], ['浏', 'liu'], ['览', 'lan'], ['器', 'qi'], ['视', 'shi'],
    ['频', 'pin'], ['游', 'you'], ['戏', 'xi'], ['画', 'hua'], ['图', 'tu'], ['文', 'wen'], ['档', 'dang'], ['表', 'biao'],
    ['格', 'ge'], ['邮', 'you'], ['件', 'jian'], ['地', 'di', 'de'], ['重', 'zhong', 'chong'], ['行', 'xing', 'hang'],
    ['银', 'yin'], ['管', 'guan'], ['家', 'jia'], ['电', 'dian'], ['脑', 'nao'], ['助', 'zhu'], ['手', 'shou'],
  ];
  const words = ['Microsoft', 'Office', 'Word', 'Excel', 'Chrome', 'Visual', 'Studio', 'Code', 'Adobe', 'Photo',
    'Player', 'Music', 'Cloud', 'Drive', 'Manager', 'Tool', 'Setup', 'Helper', 'Editor', 'Viewer', 'WeChat', 'OneNote'];
  const entries = [];
  for (let i = 0; i < 5000; i++) {
    let name = '';
    const pys = [];
    if (i % 2 === 0) {
      const n = 2 + rand(4);
      for (let k = 0; k < n; k++) {
        const [ch, ...readings] = chars[rand(chars.length)];
        name += ch;
        pys.push(readings);
      }
    } else {
      const n = 1 + rand(3);
      const picked = [];
      for (let k = 0; k < n; k++) picked.push(words[rand(words.length)]);
      name = `${picked.join(' ')}${rand(4) === 0 ? ` ${2000 + rand(30)}` : ''}`;
      for (const seg of name.match(/[A-Z]?[a-z]+|[0-9]+|[A-Z]+(?![a-z])/g) ?? []) pys.push([seg.toLowerCase()]);
    }
    entries.push({ id: `e${i}`, name, kind: i % 7 === 0 ? 'desk' : 'app', path: `C:\\Program Files\\e${i}\\run.exe`, pys,
      icon: '', junk: false, missing: false, runs: rand(80) });
  }
  const stats = { n: {}, last: {}, q: { wx: ['e0', 1], chrome: ['e1', 2] } };
  for (let i = 0; i < 200; i++) stats.n[`e${rand(5000)}`] = 1 + rand(30);
  const config = { aliases: [{ id: 'e3', alias: '修图' }, { id: 'e5', alias: 'ps' }] };
  const keystrokes = [];
  for (const query of ['weixin', 'wx', 'wyyyy', 'chrome', 'vscode', 'excel', 'yinle', '微信', 'gj', 'office word']) {
    for (let k = 1; k <= query.length; k++) keystrokes.push(query.slice(0, k));
  }

  const now = new Date(2026, 2, 4, 10, 0);
  const parse = [];
  const rank = [];
  for (let round = 0; round < rounds; round++) {
    for (const sentence of sentences) {
      const t0 = performance.now();
      for (let r = 0; r < repeat.parse; r++) parseCapture(sentence, now);
      if (round >= 2) parse.push((performance.now() - t0) / repeat.parse);
    }
    for (const typed of keystrokes) {
      const t0 = performance.now();
      for (let r = 0; r < repeat.rank; r++) rankEntries(typed, entries, config, stats, 6);
      if (round >= 2) rank.push((performance.now() - t0) / repeat.rank);
    }
  }
  return { parse, rank, sentences: sentences.length, keystrokes: keystrokes.length };
}

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))];
}

function report(where, result) {
  const line = (what, values, unit) =>
    `${where.padEnd(8)} ${what.padEnd(44)} n=${String(values.length).padEnd(5)} median ${percentile(values, 0.5).toFixed(3)} ${unit}  p99 ${percentile(values, 0.99).toFixed(3)} ${unit}`;
  console.log(line(`parse one sentence (${result.sentences} sentences)`, result.parse, 'ms'));
  console.log(line(`rank one keystroke over 5,000 entries (${result.keystrokes})`, result.rank, 'ms'));
}

const settings = { sentences, rounds: 12, repeat: { parse: 10, rank: 2 } };

report('node', await workload({
  ...settings,
  parseUrl: pathToFileURL(join(assets, assetName('parse'))).href,
  quickUrl: pathToFileURL(join(assets, assetName('quick'))).href,
}));

const { startApp, launchBrowser } = await import('../../tests/e2e/support.mjs');
const app = await startApp(['--autostart']);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(await app.open('flash'), { waitUntil: 'load' });
  const result = await page.evaluate(
    ({ source, args }) => (0, eval)(`(${source})`)(args),
    { source: workload.toString(), args: { ...settings, parseUrl: `/assets/${assetName('parse')}`, quickUrl: `/assets/${assetName('quick')}` } },
  );
  report('chromium', result);
} finally {
  await browser.close();
  await app.stop();
}
