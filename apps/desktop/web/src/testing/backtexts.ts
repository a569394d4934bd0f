// The back end's texts as a user may read them: the string literals of its C++ sources (the messages a command
// rejects with, the lines of the log and the diagnostics, dialog and tray texts) and the strings of its
// configuration files.

const sources = import.meta.glob(['../../../**/*.cpp', '../../../**/*.h', '!../../../web/**', '!../../../dist/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const configs = import.meta.glob(['../../../config/*.json'], { query: '?raw', import: 'default', eager: true });

/** The back end's source files by their path under apps/desktop ("launcher/launch.cpp"). */
export const BACK_END_SOURCES: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(sources).map(([file, text]) => [file.replace(/^(\.\.\/)+/, ''), text]),
);

/** The configuration files by their path under apps/desktop ("config/identity.json"). */
export const BACK_END_CONFIGS: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(configs).map(([file, text]) => [file.replace(/^(\.\.\/)+/, ''), text]),
);

const SIMPLE_ESCAPES: Readonly<Record<string, string>> = { n: '\n', t: '\t', r: '\r', '0': '\0', '\\': '\\', '"': '"', "'": "'" };

/**
 * The string literals of a C++ source, as the program holds them: comments and character literals skipped,
 * escapes read, raw strings taken as written, and literals that follow each other with only white space between
 * joined into one text (as the compiler joins them).
 */
export function cppStringLiterals(code: string): string[] {
  const found: string[] = [];
  let joined: string | null = null; // the text being joined, while only white space followed it
  let i = 0;
  const flush = (): void => {
    if (joined !== null) found.push(joined);
    joined = null;
  };
  while (i < code.length) {
    const c = code[i]!;
    if (c === '/' && code[i + 1] === '/') {
      const end = code.indexOf('\n', i);
      i = end < 0 ? code.length : end;
      continue;
    }
    if (c === '/' && code[i + 1] === '*') {
      const end = code.indexOf('*/', i + 2);
      i = end < 0 ? code.length : end + 2;
      continue;
    }
    if (c === "'" && /[0-9A-Fa-f]/.test(code[i - 1] ?? '') && /[0-9A-Fa-f]/.test(code[i + 1] ?? '')) {
      i += 1; // a digit separator: 1'000'000
      continue;
    }
    if (c === "'") {
      const close = code.indexOf("'", code[i + 1] === '\\' ? i + 3 : i + 2);
      i = close < 0 ? code.length : close + 1;
      flush();
      continue;
    }
    const raw = /^(?:u8|[uUL])?R"([^(\s]*)\(/.exec(code.slice(i, i + 24));
    if (raw && (i === 0 || !/[A-Za-z0-9_]/.test(code[i - 1]!))) {
      const start = i + raw[0].length;
      const end = code.indexOf(`)${raw[1]}"`, start);
      const text = code.slice(start, end < 0 ? code.length : end);
      joined = (joined ?? '') + text;
      i = end < 0 ? code.length : end + raw[1]!.length + 2;
      continue;
    }
    if (c === '"') {
      let text = '';
      i += 1;
      while (i < code.length && code[i] !== '"') {
        if (code[i] === '\\') {
          const e = code[i + 1]!;
          text += SIMPLE_ESCAPES[e] ?? e;
          i += 2;
        } else {
          text += code[i];
          i += 1;
        }
      }
      i += 1;
      joined = (joined ?? '') + text;
      continue;
    }
    if (!/\s/.test(c)) flush();
    i += 1;
  }
  flush();
  return found;
}

/** A text a user may read: it holds Chinese (every user text of this program is Chinese). */
export const isUserText = (text: string): boolean => /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/.test(text);

/** Every user text of the back end's sources and configuration, with the file it is in. */
export function backEndUserTexts(): { file: string; text: string }[] {
  const texts: { file: string; text: string }[] = [];
  for (const [file, code] of Object.entries(BACK_END_SOURCES))
    for (const text of cppStringLiterals(code)) if (isUserText(text)) texts.push({ file, text });
  const strings = (value: unknown): string[] =>
    typeof value === 'string' ? [value] : value && typeof value === 'object' ? Object.values(value).flatMap(strings) : [];
  for (const [file, json] of Object.entries(BACK_END_CONFIGS))
    for (const text of strings(JSON.parse(json))) if (isUserText(text)) texts.push({ file, text });
  return texts;
}
