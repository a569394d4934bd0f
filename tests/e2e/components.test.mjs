// The shared components as Chromium draws them from the shared style sheet, on a page served by the real
// program: sizes and colours that only a browser computes, and focus that only real key presses move.
import { test, after, before } from './limits.mjs';
import assert from 'node:assert/strict';
import { startApp, launchBrowser } from './support.mjs';

let app;
let browser;
let page;
/** The URLs of the util, otp and sound modules, as the main page preloads them. */
let modules;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  page = await browser.newPage();
  // A first start shows onboarding; the control endpoint opens the main window as the tray does.
  const mainUrl = await app.open('main');
  await page.goto(mainUrl);
  modules = await page.evaluate(() => {
    const href = (name) => document.querySelector(`link[rel=modulepreload][href*="/assets/${name}-"]`).getAttribute('href');
    // Helpers the tests below use inside the page: a fresh holder for markup, the look, and a token as a colour.
    window.__g = {
      put(html) {
        document.getElementById('g-holder')?.remove();
        const holder = document.createElement('div');
        holder.id = 'g-holder';
        holder.innerHTML = html;
        document.body.append(holder);
        return holder;
      },
      look({ mode = 'light', mascot = 'on', motion = 'on', style = '' } = {}) {
        const root = document.documentElement;
        Object.assign(root.dataset, { mode, mascot, motion });
        if (style) root.dataset.style = style;
        else root.removeAttribute('data-style');
      },
      colour(token) {
        const i = document.createElement('i');
        i.style.color = getComputedStyle(document.documentElement).getPropertyValue(token).trim();
        document.body.append(i);
        const c = getComputedStyle(i).color;
        i.remove();
        return c;
      },
    };
    return { util: href('util'), otp: href('otp'), sound: href('sound') };
  });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

test('a small icon button is a 26 px square, a plain one 32 px high', async () => {
  const sizes = await page.evaluate(async ({ util }) => {
    const m = await import(util);
    window.__g.look();
    const holder = window.__g.put(m.buttonHtml('关闭', { size: 'sm', iconOnly: true, icon: m.iconSvg('x') }) + m.buttonHtml('保存'));
    return Array.from(holder.querySelectorAll('button'), (b) => {
      const r = b.getBoundingClientRect();
      return [r.width, r.height];
    });
  }, modules);
  assert.deepEqual(sizes[0], [26, 26]);
  assert.equal(sizes[1][1], 32);
});

test('a wrong field keeps its red border and halo while focused', async () => {
  const seen = await page.evaluate(async ({ util }) => {
    const m = await import(util);
    // Without motion the focus styles apply at once instead of fading in.
    window.__g.look({ motion: 'reduce' });
    const holder = window.__g.put(m.fieldHtml({ err: true, value: 'ftp://x', label: '网址' }) + m.fieldHtml({ value: 'ok', label: '名字' }));
    const [bad, good] = holder.querySelectorAll('input');
    bad.focus();
    const style = getComputedStyle(bad);
    const out = { border: style.borderTopColor, halo: style.boxShadow, danger: window.__g.colour('--danger') };
    good.focus();
    out.goodBorder = getComputedStyle(good).borderTopColor;
    out.accent = window.__g.colour('--accent');
    return out;
  }, modules);
  assert.equal(seen.border, seen.danger);
  assert.match(seen.halo, /0px 0px 0px 3px/);
  assert.equal(seen.goodBorder, seen.accent);
});

test('a switch that is on shows its knob at the right on the accent colour, in every style', async () => {
  for (const style of ['', 'simple', 'calm']) {
    const seen = await page.evaluate(async ({ util, style }) => {
      const m = await import(util);
      window.__g.look({ style, mode: 'dark' });
      const holder = window.__g.put(m.switchHtml(true, { label: '开' }) + m.switchHtml(false, { label: '关' }));
      const [on, off] = holder.querySelectorAll('.tog');
      return {
        on: getComputedStyle(on).backgroundColor,
        knob: getComputedStyle(on, '::after').transform,
        off: getComputedStyle(off, '::after').transform,
        accent: window.__g.colour('--accent'),
      };
    }, { ...modules, style });
    assert.equal(seen.on, seen.accent, `style "${style}"`);
    assert.equal(seen.knob, 'matrix(1, 0, 0, 1, 16, 0)');
    assert.equal(seen.off, 'none');
  }
});

test('with the mascot off, toasts and empty states show no mascot head', async () => {
  for (const mascot of ['off', 'on']) {
    const displays = await page.evaluate(async ({ util, mascot }) => {
      const m = await import(util);
      window.__g.look({ mascot });
      const holder = window.__g.put(m.toastHtml('存好了') + m.emptyHtml('今天没有安排', '想到什么随时记下来'));
      return Array.from(holder.querySelectorAll('.cat'), (c) => getComputedStyle(c).display);
    }, { ...modules, mascot });
    assert.equal(displays.length, 2);
    assert.equal(displays.every((d) => d === 'none'), mascot === 'off', `mascot ${mascot}: ${displays}`);
  }
});

test('a countdown ring with 4 s left is drawn in the warning colour', async () => {
  const ring = await page.evaluate(async ({ otp }) => {
    const m = await import(otp);
    window.__g.look();
    const holder = window.__g.put(m.countdownRing(4000, 30) + m.countdownRing(20000, 30));
    const [soon, calm] = holder.querySelectorAll('svg.ring .fg');
    return {
      soon: getComputedStyle(soon).stroke,
      calm: getComputedStyle(calm).stroke,
      warn: window.__g.colour('--warn'),
      accent: window.__g.colour('--accent'),
    };
  }, modules);
  assert.equal(ring.soon, ring.warn);
  assert.equal(ring.calm, ring.accent);
});

test('with motion off a dialog enters without animation', async () => {
  for (const [motion, still] of [['reduce', true], ['on', false]]) {
    const duration = await page.evaluate(async ({ util, motion }) => {
      const m = await import(util);
      window.__g.look({ motion });
      const holder = window.__g.put(m.dialogHtml({ title: '改名', actions: [] }));
      return getComputedStyle(holder.querySelector('.dialog')).animationDuration;
    }, { ...modules, motion });
    assert.equal(duration === '0s', still, `motion ${motion}: ${duration}`);
  }
});

test('a dialog keeps Tab inside and gives the focus back when Escape closes it', async () => {
  await page.evaluate(async ({ util }) => {
    const m = await import(util);
    window.__g.look();
    const holder = window.__g.put('<button id="g-opener">打开</button>');
    holder.firstElementChild.focus();
    window.__dialog = m.openDialog(document.getElementById('modal'), {
      title: '改名',
      body: m.fieldHtml({ id: 'g-name', label: '名字' }),
      actions: [{ label: '取消', act: 'cancel', close: true }, { label: '存好', act: 'save', kind: 'pri' }],
    });
  }, modules);
  await page.waitForFunction(() => document.activeElement?.id === 'g-name');
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    order.push(await focused());
  }
  assert.deepEqual(order, ['取消', '存好', 'g-name', '取消']);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), '存好');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__dialog.closed), null);
  assert.equal(await focused(), 'g-opener');
});

test('a menu moves with the arrow keys, skips a disabled item and picks with Enter', async () => {
  const picked = page.evaluate(async ({ util }) => {
    const m = await import(util);
    const holder = window.__g.put('<button id="g-opener">更多</button>');
    const opener = holder.firstElementChild;
    opener.focus();
    return new Promise((resolve) => {
      m.openMenu(
        document.getElementById('menu'),
        [{ label: '改名', data: { act: 'rename' } }, { label: '归档', disabled: true }, 'sep', { label: '删除', danger: true, data: { act: 'delete' } }],
        { anchor: opener },
        (item) => resolve(item.dataset.act),
      );
      window.__menuOpen = true;
    });
  }, modules);
  await page.waitForFunction(() => window.__menuOpen === true);
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  assert.equal(await focused(), '改名');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), '删除');
  await page.keyboard.press('Enter');
  assert.equal(await picked, 'delete');
  assert.equal(await page.evaluate(() => document.getElementById('menu').hidden), true);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'g-opener');
});

test('a ringtone plays in the browser, and a sound file the host does not serve falls back to the built-in tones', async () => {
  const seen = await page.evaluate(async ({ sound }) => {
    const m = await import(sound);
    // Count the audio contexts the player opens and the tones it starts in them.
    const Real = window.AudioContext;
    const opened = [];
    window.AudioContext = class extends Real {
      constructor() {
        super();
        opened.push(this);
      }
    };
    try {
      const length = m.playTones('bell', { volume: 70, loud: false });
      const stop = m.playRingtone('custom', { volume: 70, loud: false, file: '/no/such/ring.mp3' }, true);
      const deadline = Date.now() + 5000;
      while (opened.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      stop();
      await new Promise((r) => setTimeout(r, 50));
      return { length, contexts: opened.length, fallbackClosed: opened[1]?.state };
    } finally {
      window.AudioContext = Real;
    }
  }, modules);
  assert.equal(seen.length, 3300);
  assert.equal(seen.contexts, 2);
  assert.equal(seen.fallbackClosed, 'closed');
});
