// Checks the built page folder: exactly the nine pages at its root and, under assets/, one script per
// module, one sheet per style and the font, each named <name>-<8-character hash>.<extension>.
// Anything missing, doubled, misnamed or extra is reported; the build fails on any report.
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { FONT, MODULE_IMPORTS, PAGES, STYLES } from './layout.ts';

/** The number of files the folder holds: 9 pages, 22 scripts, 9 sheets and the font. */
export const EXPECTED_FILE_COUNT = PAGES.length + Object.keys(MODULE_IMPORTS).length + STYLES.length + 1;

function listFiles(dir: string, prefix = ''): string[] {
  const files: string[] = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) files.push(...listFiles(full, `${prefix}${name}/`));
    else files.push(`${prefix}${name}`);
  }
  return files;
}

/** Returns one line per problem; an empty list means the folder is right. */
export function checkDist(outDir: string): string[] {
  let files: string[];
  try {
    files = listFiles(outDir);
  } catch (error) {
    return [`cannot read ${outDir}: ${String(error)}`];
  }
  const problems: string[] = [];
  const wanted = new Map<string, number>(); // expected name pattern -> how often it was seen
  for (const page of PAGES) wanted.set(page.file, 0);
  for (const module of Object.keys(MODULE_IMPORTS)) wanted.set(`assets/${module}-*.js`, 0);
  for (const sheet of STYLES) wanted.set(`assets/${sheet}-*.css`, 0);
  wanted.set(`assets/${FONT}-*.woff2`, 0);

  for (const file of files) {
    const hashed = /^(assets\/[a-z-]+)-[A-Za-z0-9_-]{8}(\.js|\.css|\.woff2)$/.exec(file);
    const key = hashed ? `${hashed[1]}-*${hashed[2]}` : file;
    const seen = wanted.get(key);
    if (seen === undefined) problems.push(`unexpected file ${file}`);
    else wanted.set(key, seen + 1);
  }
  for (const [key, seen] of wanted) {
    if (seen === 0) problems.push(`missing ${key}`);
    if (seen > 1) problems.push(`${seen} files for ${key}`);
  }
  if (files.length !== EXPECTED_FILE_COUNT) problems.push(`${files.length} files, expected ${EXPECTED_FILE_COUNT}`);
  return problems;
}
