// @vitest-environment happy-dom
import '../testing/page';
import { describe, expect, it } from 'vitest';
import { htmlToMarkdown } from './paste';

describe('pasted HTML as Markdown', () => {
  it.each([
    ['a web page with a heading, a bold word and a link',
      '<h1>标题</h1><p>一个<b>重要</b>的 <a href="https://a.cn/x">链接</a></p>', '# 标题\n\n一个**重要**的 [链接](https://a.cn/x)'],
    ['plain text from another program', '<div>第一行</div><div>第二行</div>', null],
    ['a bold wrapper of weight normal counts as plain', '<b style="font-weight:normal"><span>只是字</span></b>', null],
    ['bold marks go inside the blanks; an empty bold gets none', '<p>甲<strong> 乙 </strong>丙<b> </b></p>', '甲 **乙** 丙'],
    ['headings h4-h6 become ###', '<h5>小</h5>', '### 小'],
    ['a link whose text is its address', '<p><a href="https://a.cn">https://a.cn</a> <a href="/rel">本站</a></p>', 'https://a.cn 本站'],
    ['lists, numbers from start, to-dos and nesting',
      '<ul><li>甲<ul><li>甲一</li></ul></li><li>乙</li></ul><ol start="3"><li>丙</li><li>丁</li></ol><ul><li><input type="checkbox" checked>好</li><li><input type="checkbox">未</li></ul>',
      '- 甲\n  - 甲一\n- 乙\n\n3. 丙\n4. 丁\n\n- [x] 好\n- [ ] 未'],
    ['a quote, a rule, struck text and code', '<blockquote><p>引一</p><p>引二</p></blockquote><hr><p><del>旧</del> <code>a|b</code></p>',
      '> 引一\n>\n> 引二\n\n---\n\n~~旧~~ `a|b`'],
    ['pictures from the web, none from elsewhere', '<h2>图</h2><img src="https://a.cn/p.png" alt=""><img src="file:///c/x.png">', '## 图\n\n[图片](https://a.cn/p.png)'],
  ])('%s', (_what, html, markdown) => {
    expect(htmlToMarkdown(html)).toBe(markdown);
  });

  it('an Excel range becomes an aligned table, with line breaks and bars inside cells kept', () => {
    const html =
      '<html><head><style>td{mso-number-format:General}</style></head><body><table>' +
      '<tr><td>名称</td><td>价格</td></tr><tr><td>苹果</td><td>5</td></tr><tr><td>梨<br>新</td><td>a|b</td></tr></table></body></html>';
    expect(htmlToMarkdown(html)).toBe(
      ['| 名称     | 价格 |', '| -------- | ---- |', '| 苹果     | 5    |', '| 梨<br>新 | a\\|b |'].join('\n'),
    );
  });
});
