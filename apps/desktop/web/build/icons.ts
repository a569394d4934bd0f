// Build plugin that refuses pages and scripts naming an icon the icon table lacks. Scripts that name icons
// through the typed `iconSvg` are also held by the type checker; this check covers markup text as well.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';
import { ICON_NAMES } from '../src/util/icon-names.ts';
import { unknownIconUses } from './icon-check.ts';

function sourceFiles(dir: string): string[] {
  const files: string[] = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) files.push(...sourceFiles(full));
    else if (name.endsWith('.ts') && !name.endsWith('.test.ts')) files.push(full);
  }
  return files;
}

export function iconsPlugin(webRoot: string): Plugin {
  return {
    name: 'quibra-icons',
    apply: 'build',
    buildStart() {
      const pages = readdirSync(webRoot).filter((name) => name.endsWith('.html')).map((name) => path.join(webRoot, name));
      const files = [...pages, ...sourceFiles(path.join(webRoot, 'src'))].map((file) => ({
        file: path.relative(webRoot, file),
        text: readFileSync(file, 'utf8'),
      }));
      const problems = unknownIconUses(files, ICON_NAMES);
      if (problems.length) throw new Error(`Icons that the icon table lacks:\n  ${problems.join('\n  ')}`);
    },
  };
}
