import { describe, expect, it } from 'vitest';
import { matchWebKey, webKeyProblem, type WebKey } from './webkeys';

const BD: WebKey = { name: '百度', key: 'bd', url: 'https://www.baidu.com/s?wd={q}' };
const GH: WebKey = { name: 'GitHub', key: 'gh', url: 'https://github.com/search?q={q}&type={q}' };
const NOQ: WebKey = { name: '地图', key: 'map', url: 'https://map.example.cn/home' };
const ODD: WebKey = { name: '奇怪', key: 'odd', url: 'not a url {q}' };
const KEYS = [BD, GH, NOQ, ODD];

describe('matchWebKey', () => {
  it.each<[string, string, WebKey | null, string, string]>([
    ['a key in any case and a query', 'BD 天气', BD, '天气', 'https://www.baidu.com/s?wd=%E5%A4%A9%E6%B0%94'],
    ['leading blanks and an ideographic blank', '\u3000 bd\u3000上海 天气 ', BD, '上海 天气', 'https://www.baidu.com/s?wd=%E4%B8%8A%E6%B5%B7%20%E5%A4%A9%E6%B0%94'],
    ['every {q} is replaced, the query encoded', 'gh a&b=c', GH, 'a&b=c', 'https://github.com/search?q=a%26b%3Dc&type=a%26b%3Dc'],
    ['a key and a blank opens the home page', 'bd ', BD, '', 'https://www.baidu.com/'],
    ['an address without {q} is opened unchanged', 'map 公园', NOQ, '公园', 'https://map.example.cn/home'],
    ['home of an unreadable address is the address', 'odd  ', ODD, '', 'not a url {q}'],
  ])('%s', (_case, text, key, query, url) => {
    expect(matchWebKey(text, KEYS)).toEqual({ key, query, url });
  });

  it.each<[string, string]>([
    ['a key alone (no blank after it)', 'bd'],
    ['an unknown key', 'bing 天气'],
    ['a key inside a word', 'bdx 天气'],
    ['only blanks', '   '],
    ['the empty text', ''],
  ])('matches nothing for %s', (_case, text) => {
    expect(matchWebKey(text, KEYS)).toBeNull();
  });
});

describe('webKeyProblem', () => {
  const ok: WebKey = { name: '必应', key: 'by', url: 'https://www.bing.com/search?q={q}' };
  it.each<[string, Partial<WebKey>, string]>([
    ['a good key', {}, ''],
    ['an http address', { url: 'http://intranet/s?q={q}' }, ''],
    ['a blank name', { name: '  ' }, 'name'],
    ['a blank key', { key: ' ' }, 'key'],
    ['a key with a blank', { key: 'b d' }, 'space'],
    ['a key with an ideographic blank', { key: 'b\u3000d' }, 'space'],
    ['a key taken in another case', { key: 'BD' }, 'taken'],
    ['an ftp address', { url: 'ftp://files.example.cn/{q}' }, 'url'],
    ['a scheme with nothing after it', { url: 'https:// ' }, 'url'],
    ['no scheme', { url: 'www.bing.com/search?q={q}' }, 'url'],
  ])('%s', (_case, change, problem) => {
    expect(webKeyProblem({ ...ok, ...change }, [BD, GH])).toBe(problem);
  });

  it('reports the first problem: name before key before address', () => {
    expect(webKeyProblem({ name: '', key: '', url: '' }, [])).toBe('name');
    expect(webKeyProblem({ name: 'x', key: '', url: '' }, [])).toBe('key');
  });
});
