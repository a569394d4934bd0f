import { describe, expect, it } from 'vitest';
import { SOURCES } from './testing/sources';

/** The relative specifiers a source imports or re-exports from, type-only ones included. */
function specifiers(text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/^\s*(?:import|export)\b[^'";]*?['"](\.{1,2}\/[^'"]*)['"]/gm)) found.push(m[1]!);
  return found;
}

/** The file a relative specifier names from `from`: "<path>.ts" or "<path>/index.ts", whichever exists. */
function resolve(from: string, specifier: string, files: ReadonlySet<string>): string | null {
  const parts = from.split('/').slice(0, -1);
  for (const piece of specifier.split('/')) {
    if (piece === '..') parts.pop();
    else if (piece !== '.') parts.push(piece);
  }
  const base = parts.join('/');
  for (const file of [base, `${base}.ts`, `${base}/index.ts`]) if (files.has(file)) return file;
  return null;
}

/**
 * Every import circle of the sources, each written as its files from the first one met back to it
 * ("a.ts → b.ts → a.ts"). A module that imports a module importing it back sees half-built exports
 * while they load; the parts of a module import each other directly, never the module's own index.
 */
function importCircles(sources: Readonly<Record<string, string>>): string[] {
  const files = new Set(Object.keys(sources));
  const edges = new Map<string, string[]>();
  for (const [file, text] of Object.entries(sources)) {
    edges.set(file, specifiers(text).map((s) => resolve(file, s, files) ?? `${s} (missing, from ${file})`));
  }
  const circles: string[] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (file: string): void => {
    const at = path.indexOf(file);
    if (at >= 0) {
      circles.push([...path.slice(at), file].join(' → '));
      return;
    }
    if (done.has(file)) return;
    path.push(file);
    for (const next of edges.get(file) ?? []) visit(next);
    path.pop();
    done.add(file);
  };
  for (const file of [...files].sort()) visit(file);
  return circles;
}

describe('the import check', () => {
  it.each<[string, Record<string, string>, string[]]>([
    ['a module and its part that imports the index back', {
      'util.ts': "export { a } from './util/a';\n",
      'util/a.ts': "import { b } from '../util';\nexport const a = b;\n",
    }, ['util.ts → util/a.ts → util.ts']],
    ['a circle through a side-effect import and a multi-line import', {
      'x.ts': "import './y';\n",
      'y.ts': "import {\n  z,\n} from './z';\n",
      'z.ts': "import type { X } from './x';\nexport const z = 1;\n",
    }, ['x.ts → y.ts → z.ts → x.ts']],
    ['two paths to one module', {
      'main.ts': "import './util';\nimport './md';\n",
      'md.ts': "import { fileUrl } from './util';\n",
      'util.ts': "import { x } from 'lucide-static';\n",
    }, []],
  ])('finds %s', (_what, sources, circles) => {
    expect(importCircles(sources)).toEqual(circles);
  });
});

describe('the page sources', () => {
  it('import one another without a circle', () => {
    // The scan reads the real tree (a scan that finds no imports checks nothing).
    expect(Object.values(SOURCES).flatMap(specifiers).length).toBeGreaterThan(20);
    expect(importCircles(SOURCES)).toEqual([]);
  });
});
