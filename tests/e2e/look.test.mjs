// The look on a page served by the real host: the root attributes that a look sets select the tokens of each
// style and mode; the dark variant and reduced motion follow the emulated system settings; the mascot switch
// and the style-specific rules apply; a failed command's sentence reaches the toast.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { startApp, launchBrowser } from './support.mjs';

let app;
let browser;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

const COMBOS = [['warm', 'light'], ['warm', 'dark'], ['simple', 'light'], ['simple', 'dark'], ['calm', 'light'], ['calm', 'dark']];
const STYLES = ['warm', 'simple', 'calm'];

// Colour and shadow tokens for warm light, warm dark, simple light, simple dark, calm light, calm dark.
const COLOURS = {
  '--bg': ["#f6f1ec", "#17130f", "#f4f4f5", "#111113", "#edf1ee", "#121614"],
  '--surf': ["#fffcf8", "#231e1a", "#ffffff", "#1b1b1e", "#f9fbf9", "#1a201d"],
  '--surf-2': ["#fbf6f1", "#2a2420", "#f7f7f8", "#222226", "#f2f6f3", "#202723"],
  '--hover': ["#f5ede6", "#2f2823", "#f0f0f1", "#26262a", "#e9efeb", "#252d29"],
  '--press': ["#eee4db", "#382f29", "#e7e7e9", "#2e2e33", "#e0e8e3", "#2c3530"],
  '--line': ["#efe6dd", "#352d27", "#ebebed", "#2a2a2f", "#e2e9e4", "#29312d"],
  '--line-2': ["#e2d6ca", "#463b33", "#dcdce0", "#3a3a40", "#d0dbd4", "#37413b"],
  '--ink': ["#2a2421", "#f4eee9", "#1d1d1f", "#ededef", "#24302a", "#e6ece8"],
  '--ink-2': ["#6f655e", "#c3b8b0", "#5f5f66", "#a8a8b0", "#5b6a62", "#a9b5ae"],
  '--ink-3': ["#9a8f87", "#8f857d", "#8e8e95", "#7a7a82", "#85928b", "#7c8881"],
  '--ink-4': ["#c4bab2", "#5e554e", "#c2c2c7", "#4d4d54", "#bcc6c0", "#4e5852"],
  '--accent': ["#f07326", "#ff8a45", "#1d1d1f", "#ededef", "#3f7d66", "#7fbfa2"],
  '--accent-hover': ["#e2661b", "#ff9a5c", "#333336", "#ffffff", "#376f5a", "#8fcbb0"],
  '--accent-press': ["#cf5a12", "#f07c36", "#000000", "#d0d0d4", "#2f614e", "#6fb093"],
  '--accent-soft': ["#fdeadc", "#43281a", "#ededef", "#2c2c31", "#deebe4", "#22352c"],
  '--accent-ink': ["#c4560f", "#ffa36b", "#c4560f", "#ff9a5c", "#2f6b55", "#92cdb2"],
  '--on-accent': ["#ffffff", "#1a0e06", "#ffffff", "#111113", "#ffffff", "#0d1a14"],
  '--ok': ["#1f9d63", "#3ccf8e", "#1f9d63", "#3ccf8e", "#2f8a5c", "#5cc08c"],
  '--ok-soft': ["#e3f4ea", "#173326", "#e6f4ec", "#16291f", "#e0eee6", "#173024"],
  '--warn': ["#b77400", "#f3c56b", "#b77400", "#f3c56b", "#a06d12", "#d9b45f"],
  '--warn-soft': ["#fdf1d9", "#3a2c10", "#fbf2df", "#33290f", "#f4eedc", "#322a14"],
  '--danger': ["#df3f45", "#ff6369", "#df3f45", "#ff6369", "#c4474b", "#e57a78"],
  '--danger-soft': ["#fde6e5", "#3e1d1e", "#fce8e8", "#361a1c", "#f6e3e2", "#3a2021"],
  '--info': ["#3b7cf0", "#6d9cff", "#3b7cf0", "#6d9cff", "#3f73b8", "#7ea6dc"],
  '--info-soft': ["#e5eefd", "#1c2840", "#e8effc", "#1a2438", "#e2eaf4", "#1c2636"],
  '--tc-blue': ["#3b7cf0", "#6d9cff", "#3b7cf0", "#6d9cff", "#4f7fbf", "#7ea6dc"],
  '--tc-orange': ["#f0892e", "#ffa25e", "#e8822a", "#ffa25e", "#c98545", "#e0a46c"],
  '--tc-pink': ["#d9508a", "#f07aa8", "#d9508a", "#f07aa8", "#bf6390", "#dc8bb0"],
  '--tc-purple': ["#8a63e8", "#a88bff", "#8a63e8", "#a88bff", "#8470c4", "#a796e0"],
  '--tc-green': ["#2f9e5b", "#4fcf85", "#2f9e5b", "#4fcf85", "#3f8f62", "#6cc08e"],
  '--tc-teal': ["#1a9aa8", "#3fc6d2", "#1a9aa8", "#3fc6d2", "#2f8c93", "#5fbcc2"],
  '--tc-red': ["#e0483e", "#ff7068", "#e0483e", "#ff7068", "#c45a50", "#e48a80"],
  '--tc-amber': ["#c99412", "#e8b93a", "#c99412", "#e8b93a", "#a98a2a", "#d4b55a"],
  '--tc-gray': ["#8a8a94", "#9a9aa4", "#8a8a94", "#9a9aa4", "#87908b", "#9aa39e"],
  '--sky': ["#ffe6da", "#452a20", "#f1ece8", "#2a2522", "#f3eadf", "#2a2a20"],
  '--dusk': ["#e5e4ff", "#2b2b4d", "#ebebf3", "#24242c", "#e3e6f0", "#20242e"],
  '--sh-1': ["0 1px 2px rgba(60,35,15,.06), 0 0 0 1px rgba(90,60,30,.07)", "0 0 0 1px rgba(255,240,225,.07)", "0 0 0 1px #e4e4e7", "0 0 0 1px rgba(255,255,255,.08)", "0 1px 2px rgba(30,50,40,.05), 0 0 0 1px rgba(40,70,55,.07)", "0 0 0 1px rgba(220,255,235,.06)"],
  '--sh-2': ["0 10px 24px -14px rgba(60,35,15,.35), 0 0 0 1px rgba(90,60,30,.08)", "0 12px 26px -14px rgba(0,0,0,.7), 0 0 0 1px rgba(255,240,225,.08)", "0 8px 20px -14px rgba(0,0,0,.22), 0 0 0 1px rgba(0,0,0,.09)", "0 10px 22px -14px rgba(0,0,0,.7), 0 0 0 1px rgba(255,255,255,.09)", "0 10px 24px -16px rgba(30,50,40,.28), 0 0 0 1px rgba(40,70,55,.08)", "0 12px 26px -14px rgba(0,0,0,.65), 0 0 0 1px rgba(220,255,235,.07)"],
  '--sh-3': ["0 22px 48px -18px color-mix(in srgb, var(--accent) 28%, rgba(50,30,15,.5)), 0 0 0 1px rgba(90,60,30,.09)", "0 22px 48px -18px rgba(0,0,0,.75), 0 0 0 1px rgba(255,240,225,.09)", "0 16px 36px -20px rgba(0,0,0,.32), 0 0 0 1px rgba(0,0,0,.11)", "0 18px 40px -20px rgba(0,0,0,.8), 0 0 0 1px rgba(255,255,255,.11)", "0 22px 48px -20px rgba(30,50,40,.38), 0 0 0 1px rgba(40,70,55,.09)", "0 22px 48px -18px rgba(0,0,0,.7), 0 0 0 1px rgba(220,255,235,.08)"],
  '--sh-accent': ["0 4px 10px -4px color-mix(in srgb, var(--accent) 70%, transparent)", "0 4px 10px -4px color-mix(in srgb, var(--accent) 50%, transparent)", "none", "none", "0 4px 10px -5px rgba(63,125,102,.45)", "0 4px 10px -5px rgba(127,191,162,.35)"],
  '--scrim': ["rgba(40, 25, 15, .22)", "rgba(0, 0, 0, .5)", "rgba(20, 20, 25, .2)", "rgba(0, 0, 0, .5)", "rgba(20, 35, 28, .2)", "rgba(0, 0, 0, .5)"],
};

const SHAPES = {
  '--r-xs': ["4px", "3px", "5px"],
  '--r-sm': ["6px", "4px", "7px"],
  '--r-md': ["9px", "6px", "10px"],
  '--r-lg': ["14px", "8px", "16px"],
  '--fs': ["1.077", "1", "1.077"],
  '--ls': [".02em", "0", ".02em"],
  '--t-fast': [".12s", "90ms", ".16s"],
  '--t-mid': [".18s", ".13s", ".24s"],
  '--t-slow': [".26s", ".18s", ".34s"],
  '--ease': ["cubic-bezier(.2,.8,.2,1)", "cubic-bezier(.3,0,.2,1)", "cubic-bezier(.25,.6,.3,1)"],
  '--enter-y': ["14px", "6px", "8px"],
  '--enter-s': [".96", "1", "1"],
};

const UI_FONTS = '"Segoe UI Variable Text", "Segoe UI", "Microsoft YaHei UI", "PingFang SC", system-ui, sans-serif';
const FONTS = [`"Quibra Rounded", ${UI_FONTS}`, UI_FONTS, `"Quibra Rounded", ${UI_FONTS}`];

const COMMON = {
  '--r-pill': '999px',
  '--f-mono': '"Cascadia Mono", Consolas, "Microsoft YaHei UI", monospace',
  '--cat-ear': '#ffab45',
  '--cat-line': '#3b2418',
  '--cat-body': '#fffaf3',
};

const DEFAULT_LOOK = { style: 'warm', theme: 'system', font_size: 'm', mascot: null, motion: 'on' };

/**
 * Opens the main page with its window's token and loads the util module as the page preloads it. The page's
 * own look start-up asks for the settings once; when they arrive it applies and remembers their look, so the
 * tests wait for that before they set looks of their own.
 */
async function openMain() {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The tray's way of opening the main window: it answers the window's URL with its token.
  const url = await app.open('main');
  const settings = page.waitForResponse((response) => new URL(response.url()).pathname === '/ipc/get_settings');
  await page.goto(url);
  if ((await settings).status() === 200) {
    await page.waitForFunction(() => localStorage.getItem('quibra-look') !== null);
  }
  const href = await page.evaluate(() => document.querySelector('link[rel=modulepreload][href*="/assets/util-"]').getAttribute('href'));
  await page.evaluate(async (h) => {
    window.util = await import(h);
  }, href);
  return { page, errors };
}

/** Gives the page a look the way saved settings do: the defaults overlaid with `look`. */
function setLook(page, look) {
  return page.evaluate((l) => window.util.applyLookFromSettings(l), { ...DEFAULT_LOOK, ...look });
}

function rootTokens(page, names) {
  return page.evaluate((list) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(list.map((name) => [name, style.getPropertyValue(name).trim()]));
  }, names);
}

test('each style and mode selects its own tokens', async () => {
  const { page, errors } = await openMain();
  const names = [...Object.keys(COLOURS), ...Object.keys(SHAPES), ...Object.keys(COMMON), '--f-ui'];
  for (const [i, [style, mode]] of COMBOS.entries()) {
    await setLook(page, { style, theme: mode });
    const got = await rootTokens(page, names);
    const accent = COLOURS['--accent'][i];
    const want = {};
    for (const [name, values] of Object.entries(COLOURS)) want[name] = values[i].replaceAll('var(--accent)', accent);
    for (const [name, values] of Object.entries(SHAPES)) want[name] = values[STYLES.indexOf(style)];
    Object.assign(want, COMMON, { '--f-ui': FONTS[STYLES.indexOf(style)] });
    assert.deepEqual(got, want, `${style} ${mode}`);

    const base = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      return {
        scheme: getComputedStyle(document.documentElement).colorScheme,
        background: body.backgroundColor,
        color: body.color,
        fontSize: body.fontSize,
      };
    });
    const rgb = (hex) => `rgb(${[1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)).join(', ')})`;
    assert.deepEqual(base, {
      scheme: mode,
      background: rgb(COLOURS['--bg'][i]),
      color: rgb(COLOURS['--ink'][i]),
      fontSize: `${13 * Number(SHAPES['--fs'][STYLES.indexOf(style)])}px`,
    }, `${style} ${mode} body`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the system theme follows the emulated colour scheme; a fixed theme does not', async () => {
  const { page } = await openMain();
  const state = () => page.evaluate(() => ({
    mode: document.documentElement.dataset.mode,
    background: getComputedStyle(document.body).backgroundColor,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));
  const dark = { mode: 'dark', background: 'rgb(23, 19, 15)', scheme: 'dark' };
  const light = { mode: 'light', background: 'rgb(246, 241, 236)', scheme: 'light' };

  await page.emulateMedia({ colorScheme: 'light' });
  await setLook(page, { theme: 'system' });
  assert.deepEqual(await state(), light);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.mode === 'dark');
  assert.deepEqual(await state(), dark);
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.dataset.mode === 'light');
  assert.deepEqual(await state(), light);

  await setLook(page, { theme: 'light' });
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await state(), light);
  await setLook(page, { theme: 'dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(await state(), dark);
  await page.close();
});

test('motion is off for "reduce", and for "system" only while the system asks for it', async () => {
  const { page } = await openMain();
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'moving';
    box.style.animation = 'look-fade-in 1s linear 0.5s infinite';
    box.style.transition = 'opacity 1s ease 0.2s';
    document.body.append(box);
  });
  const cases = [
    ['on', 'no-preference', true],
    ['on', 'reduce', true],
    ['system', 'no-preference', true],
    ['system', 'reduce', false],
    ['reduce', 'no-preference', false],
    ['reduce', 'reduce', false],
  ];
  for (const [motion, reducedMotion, moving] of cases) {
    await page.emulateMedia({ reducedMotion });
    await setLook(page, { motion });
    const got = await page.evaluate(() => {
      const box = getComputedStyle(document.getElementById('moving'));
      const root = getComputedStyle(document.documentElement);
      return {
        animation: [box.animationDuration, box.animationDelay, box.animationIterationCount].join(' '),
        transition: [box.transitionDuration, box.transitionDelay].join(' '),
        tokens: ['--t-fast', '--t-mid', '--t-slow', '--enter-y', '--enter-s'].map((n) => root.getPropertyValue(n).trim()).join(' '),
      };
    });
    const want = moving
      ? { animation: '1s 0.5s infinite', transition: '1s 0.2s', tokens: '.12s .18s .26s 14px .96' }
      : { animation: '0s 0s 1', transition: '0s 0s', tokens: '0ms 0ms 0ms 0px 1' };
    assert.deepEqual(got, want, `motion ${motion} with the system at ${reducedMotion}`);
  }
  await page.close();
});

test('the mascot switch shows the figure or its plain twin', async () => {
  const { page } = await openMain();
  await page.evaluate(() => {
    const head = document.createElement('div');
    head.id = 'head';
    head.innerHTML = '<span class="cat mascot"></span><span class="nocat">铃</span>';
    document.body.append(head);
  });
  const shown = () => page.evaluate(() => ({
    cat: getComputedStyle(document.querySelector('#head .cat')).display !== 'none',
    twin: getComputedStyle(document.querySelector('#head .nocat')).display !== 'none',
  }));
  const cases = [
    [{ style: 'warm', mascot: null }, true],
    [{ style: 'calm', mascot: null }, true],
    [{ style: 'simple', mascot: null }, false],
    [{ style: 'simple', mascot: true }, true],
    [{ style: 'warm', mascot: false }, false],
    [{ style: 'calm', mascot: false }, false],
  ];
  for (const [look, cat] of cases) {
    await setLook(page, look);
    assert.deepEqual(await shown(), { cat, twin: !cat }, JSON.stringify(look));
  }
  await page.close();
});

test('simple outlines category chips and calm fades the drawer in', async () => {
  const { page } = await openMain();
  await page.evaluate(() => {
    const chip = document.createElement('span');
    chip.className = 'tag';
    chip.setAttribute('style', '--c:var(--tc-blue)');
    chip.textContent = '工作';
    document.body.append(chip);
    const drawer = document.getElementById('drawer');
    drawer.hidden = false;
    drawer.classList.add('in');
  });
  const looks = () => page.evaluate(() => {
    const chip = getComputedStyle(document.querySelector('span.tag'));
    return {
      chip: [chip.backgroundColor, chip.borderTopStyle, chip.borderTopWidth].join(' '),
      drawer: getComputedStyle(document.getElementById('drawer')).animationName,
    };
  });
  await setLook(page, { style: 'simple' });
  assert.deepEqual(await looks(), { chip: 'rgba(0, 0, 0, 0) solid 1px', drawer: 'slidein' });
  await setLook(page, { style: 'calm' });
  const calm = await looks();
  assert.equal(calm.drawer, 'look-fade-in');
  assert.notEqual(calm.chip, 'rgba(0, 0, 0, 0) solid 1px');
  await page.close();
});

test('a failed command shows the back end\'s sentence in the toast', async () => {
  const { page, errors } = await openMain();
  const shown = async (call) => {
    await page.evaluate(async (method) => {
      const { appApi, errorText, showToast } = window.util;
      try {
        await appApi[method]();
        showToast('done', document.getElementById('toast'));
      } catch (failure) {
        showToast(errorText(failure), document.getElementById('toast'));
      }
    }, call);
    return page.evaluate(() => {
      const toast = document.getElementById('toast');
      return { visible: !toast.hidden, text: toast.textContent };
    });
  };
  // A command the back end turns down (this computer has no sync set up), then one the main window does not hold.
  assert.deepEqual(await shown('officialSupportCode'), { visible: true, text: '这台电脑还没有开启同步' });
  assert.deepEqual(await shown('heldReminders'), { visible: true, text: 'Command held_reminders not allowed by ACL' });
  assert.deepEqual(errors, []);
  await page.close();
});
