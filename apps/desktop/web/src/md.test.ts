// @vitest-environment happy-dom
import './testing/page';
import { afterEach, describe, expect, it } from 'vitest';
import {
  attachmentUrl,
  checklistItems,
  detailLine,
  highlightText,
  joinSubtasks,
  lostMuch,
  plainText,
  renderBody,
  renderInline,
  setAttachmentDir,
  setAttachmentInfo,
  setChecked,
  setGridEditing,
  setSaveAsMode,
  sizeText,
  snippet,
  splitSubtasks,
  subtaskProgress,
} from './md';

afterEach(() => {
  setAttachmentDir('');
  setAttachmentInfo(() => null);
  setSaveAsMode(false);
  setGridEditing(false);
});

/** The markup parsed as the browser will read it. */
function dom(markup: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = markup;
  return root;
}

/** Every attribute of every element, as "tag.name=value". */
function attributes(markup: string): string[] {
  return [...dom(markup).querySelectorAll('*')].flatMap((el) =>
    [...el.attributes].filter((a) => el.tagName !== 'svg' && el.namespaceURI !== 'http://www.w3.org/2000/svg').map((a) => `${el.tagName.toLowerCase()}.${a.name}=${a.value}`),
  );
}

describe('sizeText', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [5242880, '5.0 MB'],
    [10485759, '10.0 MB'], [12582912, '12 MB'],
  ])('%i bytes', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('attachmentUrl', () => {
  it('joins the attachments folder and the stored name with "\\", and is empty until the folder is known', () => {
    expect(attachmentUrl('a1.png')).toBe('');
    setAttachmentDir('C:\\data\\attachments');
    expect(attachmentUrl('a1.png')).toBe(`/asset/${encodeURIComponent('C:\\data\\attachments\\a1.png')}?t=`);
  });
});

describe('renderInline', () => {
  it('makes a link with its host, a copy button and no href', () => {
    const root = dom(renderInline('看 https://example.org/a?x=1&y=2。然后'));
    const a = root.querySelector('a.lnk')!;
    expect(a.getAttribute('data-href')).toBe('https://example.org/a?x=1&y=2');
    expect(a.getAttribute('title')).toBe('https://example.org/a?x=1&y=2');
    expect(a.hasAttribute('href')).toBe(false);
    expect(a.textContent).toBe('example.org');
    expect(root.querySelector('span.lnkw > button.cp')!.getAttribute('data-copy')).toBe('https://example.org/a?x=1&y=2');
    expect(root.textContent).toContain('。然后');
  });

  it('labels a Markdown link and leaves out copy buttons when asked', () => {
    const root = dom(renderInline('[文档](https://example.org/doc) 在这', false));
    expect(root.querySelector('a.lnk')!.textContent).toBe('文档');
    expect(root.querySelector('button.cp')).toBeNull();
  });

  it.each([
    ['a quote', 'https://x.org/a"onmouseover="alert(1)', 'https://x.org/a'],
    ['a less-than sign', 'https://x.org/a<img src=x onerror=alert(1)>', 'https://x.org/a'],
    ['bold marks', 'https://x.org/**a**b', 'https://x.org/**a**b'],
    ['code marks', 'https://x.org/`a`b', 'https://x.org/`a`b'],
    ['an apostrophe', "https://x.org/it's", "https://x.org/it's"],
    ['a full-width bracket', 'https://x.org/a）后面', 'https://x.org/a'],
  ])('keeps %s of a link out of its attributes', (_what, text, address) => {
    const markup = renderInline(text);
    const root = dom(markup);
    expect(root.querySelector('a.lnk')!.getAttribute('data-href')).toBe(address);
    expect(root.querySelectorAll('img, b, code, [onmouseover], [onerror]')).toHaveLength(0);
    for (const attr of attributes(markup)) expect(attr).toMatch(/^(a\.(class|data-href|title)|span\.class|button\.(class|data-copy|title|aria-label))=/);
  });

  it('makes code, bold and struck text, escaping what is inside', () => {
    expect(renderInline('`<b>` **粗<i>** ~~删~~', false)).toBe('<code>&lt;b&gt;</code> <b>粗&lt;i&gt;</b> <s>删</s>');
    expect(renderInline('**[a](https://x.org)**', false)).toBe('**<a class="lnk" data-href="https://x.org" title="https://x.org">a</a>**');
  });
});

describe('highlightText', () => {
  it.each([
    ['<p>A &amp; b</p>', 'a', '<p><mark>A</mark> &amp; b</p>'],
    ['<p>A &amp; b</p>', '&', '<p>A <mark>&amp;</mark> b</p>'],
    ['<p>x&amp;y</p>', 'amp', '<p>x&amp;y</p>'],
    ['<p>&lt;b&gt;</p>', 'lt', '<p>&lt;b&gt;</p>'],
    ['<p>&lt;b&gt;</p>', '<b', '<p><mark>&lt;b</mark>&gt;</p>'],
    ['<a title="mark">mark</a>', 'mark', '<a title="mark"><mark>mark</mark></a>'],
    ['<p>it&#39;s</p>', "t's", "<p>i<mark>t&#39;s</mark></p>"],
    ['<p>abc</p>', '', '<p>abc</p>'],
  ])('%s for %j', (markup, search, out) => {
    expect(highlightText(markup, search)).toBe(out);
  });
});

describe('renderBody', () => {
  it('keeps a bullet after checklist items in the same todo list, and a paragraph closes it', () => {
    const root = dom(renderBody('- [ ] 买菜\n- [x] 做饭\n- 洗碗\n中间\n- 另一个'));
    const lists = root.querySelectorAll('ul');
    expect(lists).toHaveLength(2);
    expect(lists[0]!.className).toBe('todo');
    expect(lists[0]!.querySelectorAll('li')).toHaveLength(3);
    expect(lists[1]!.className).toBe('');
    const done = lists[0]!.querySelector('li.checked .box')!;
    expect([done.getAttribute('data-box'), done.getAttribute('title')]).toEqual(['1', '取消勾选']);
    expect(lists[0]!.querySelector('li .box')!.getAttribute('title')).toBe('勾上');
  });

  it('appends the checklist extra and numbers every block by its line', () => {
    const markup = renderBody('# 标题\n\n### 小标题\n> 引用\n1. 一\n2) 二\n正文', '', () => '');
    const root = dom(markup);
    expect([...root.children].map((el) => `${el.tagName.toLowerCase()}:${el.getAttribute('data-ln')}`)).toEqual([
      'h5:0', 'h5:2', 'blockquote:3', 'ol:4', 'p:6',
    ]);
    const extra = renderBody('- [x] a', '', (line, text, done) => `<i>${line}${text}${done}</i>`);
    expect(extra).toContain('<i>0atrue</i></li>');
  });

  it('shows pictures and file cards of attachments, escaped', () => {
    setAttachmentDir('C:\\att');
    setAttachmentInfo((file) => (file === 'b.pdf' ? { size: 1536, local: false } : { size: 10, local: false, away: '在"家里"' }));
    const root = dom(renderBody('![图"1](att:a.png)\n[报告<1>.pdf](att:b.pdf)\n![](att:a.png) 看这里\n![x](att:../x.png)'));
    const img = root.querySelector('p.att img')!;
    expect(img.getAttribute('data-att')).toBe('a.png');
    expect(img.getAttribute('alt')).toBe('图"1');
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(img.getAttribute('src')).toBe(`/asset/${encodeURIComponent('C:\\att\\a.png')}?t=`);
    expect(root.querySelector('p.att')!.getAttribute('data-away')).toBe('在"家里"');
    const card = root.querySelector('p.att-file button.file-card')!;
    expect([card.querySelector('.fx')!.textContent, card.querySelector('.fn')!.textContent, card.querySelector('.fm')!.textContent]).toEqual([
      'PDF', '报告<1>.pdf', '2 KB · 点开时下载',
    ]);
    expect(card.getAttribute('title')).toBe('点一下打开');
    expect(root.querySelectorAll('p.att')).toHaveLength(1);
    expect(root.querySelectorAll('p')).toHaveLength(4);
  });

  it('offers save-as in the save-as mode', () => {
    setSaveAsMode(true);
    const root = dom(renderBody('[a](att:a.bin)'));
    expect(root.querySelector('button.file-save')!.getAttribute('data-saveas')).toBe('a.bin');
    expect(root.querySelector('.fm')!.textContent).toBe('');
  });

  it('renders a table with escaped cells', () => {
    setGridEditing(true);
    const root = dom(renderBody('前\n| 名称 | 值 |\n|---|---|\n| a\\|b | x<br>y |\n| **c** | <i>d</i> |'));
    expect(root.querySelector('.tblock')!.getAttribute('data-ln')).toBe('1');
    expect([...root.querySelectorAll('td')].map((td) => td.querySelector('.cv')!.innerHTML)).toEqual(['a|b', 'x<br>y', '<b>c</b>', '&lt;i&gt;d&lt;/i&gt;']);
    expect(root.querySelector('button.tgrid')!.getAttribute('data-tgrid')).toBe('0');
  });

  it('highlights the search text without breaking entities or markup', () => {
    const markup = renderBody('Tom & Jerry <3 https://x.org/?a=1&b=2', 'b');
    const root = dom(markup);
    expect([...root.querySelectorAll('mark')].map((m) => m.textContent)).toEqual([]);
    expect(root.querySelector('a.lnk')!.getAttribute('data-href')).toBe('https://x.org/?a=1&b=2');
    const amp = dom(renderBody('Tom & Jerry', '&'));
    expect(amp.querySelector('mark')!.textContent).toBe('&');
    expect(amp.textContent).toBe('Tom & Jerry');
  });
});

describe('plain forms', () => {
  it('plainText drops Markdown', () => {
    expect(plainText('# 标题\n- [x] 买菜\n1. 一\n> 引\n![](att:a.png)\n[报告](att:b.pdf)\n[文](https://x.org) **粗** `c`<br/>完')).toBe(
      '标题 买菜 一 引 [图片] [文件] 报告 文 粗 c 完',
    );
    expect(plainText('| a | b |\n|---|---|\n| 1 | 2 |')).toBe('a b 1 2');
  });

  it('snippet starts at the text or near the search text', () => {
    const long = `${'一'.repeat(100)}目标${'二'.repeat(50)}`;
    expect(snippet(long, '目标')).toBe(`…${'一'.repeat(12)}<mark>目标</mark>${'二'.repeat(30)}`);
    expect(snippet('a<b & c', 'x')).toBe('a&lt;b &amp; c');
    expect(snippet('a<b & c', '&')).toBe('a&lt;b <mark>&amp;</mark> c');
    expect(snippet('x'.repeat(50))).toBe('x'.repeat(40));
  });

  it('lostMuch compares the plain forms without blanks', () => {
    expect(lostMuch('一二三四五六七八九十', '一二三四五')).toBe(true);
    expect(lostMuch('一二三四五六七八九十', '一二三四五六')).toBe(false);
  });
});

describe('checklists', () => {
  const detail = '买菜清单\n- [ ] 白菜\n- [x] 豆腐\n* [X] 鸡蛋\n备注';

  it('lists, ticks and counts items', () => {
    expect(checklistItems(detail)).toEqual([
      { line: 1, text: '白菜', done: false }, { line: 2, text: '豆腐', done: true }, { line: 3, text: '鸡蛋', done: true },
    ]);
    expect(setChecked(detail, 1, true)).toBe(detail.replace('- [ ] 白菜', '- [x] 白菜'));
    expect(setChecked(detail, 3, false)).toBe(detail.replace('* [X] 鸡蛋', '* [ ] 鸡蛋'));
    expect(setChecked(detail, 0, true)).toBe(detail);
    expect(subtaskProgress('a\n- [ ] 1\n- [x] 2\n- [ ] 3')).toBe('1/3');
    expect(subtaskProgress('a')).toBe('');
  });

  it('splits and joins sub-tasks', () => {
    expect(splitSubtasks(detail)).toEqual({
      text: '买菜清单\n备注', subs: [{ text: '白菜', done: false }, { text: '豆腐', done: true }, { text: '鸡蛋', done: true }],
    });
    expect(joinSubtasks('', [{ text: '做', done: true }, { text: '  ', done: false }])).toBe('- [x] 做');
    expect(joinSubtasks(' 说明 ', [{ text: ' a ', done: false }])).toBe('说明\n- [ ] a');
    expect(detailLine('第一行 \n  第二行\n- [ ] x')).toBe('第一行 第二行');
  });
});
