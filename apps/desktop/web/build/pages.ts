// Build plugin that turns the bundle into the served page folder: the nine HTML pages with the font's
// preload and their module preloads in load order, the style sheets and the font under hashed names,
// and a check that the chunks and their imports are exactly the module table's. Nothing else may end
// up in the folder.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';
import { ENTRIES, FONT, MODULE_IMPORTS, PAGES, STYLES, type PageLayout } from './layout.ts';
import { checkDist } from './check-dist.ts';

interface Chunk {
  type: 'chunk';
  name: string;
  fileName: string;
  imports: string[];
  dynamicImports: string[];
}

/** Packages bundled into the one module that uses them (their code becomes part of that module's chunk). */
const PACKAGE_MODULES: Readonly<Record<string, string>> = {
  'lucide-static': 'util',
  'qrcode-generator': 'otp',
  // The note editor's component and what it is made of.
  '@codemirror/commands': 'tidyask',
  '@codemirror/language': 'tidyask',
  '@codemirror/search': 'tidyask',
  '@codemirror/state': 'tidyask',
  '@codemirror/view': 'tidyask',
  '@lezer/common': 'tidyask',
  '@lezer/highlight': 'tidyask',
  '@lezer/markdown': 'tidyask',
  '@marijn/find-cluster-break': 'tidyask',
  crelt: 'tidyask',
  'style-mod': 'tidyask',
  'w3c-keyname': 'tidyask',
};

/**
 * The module name of a source file under src/, as its chunk is named: src/<module>.ts, or any file in a folder
 * src/<module>/ (the parts a module is written in); shell.ts is part of util.
 */
export function moduleOfSource(id: string): string | null {
  const pkg = /[\\/]node_modules[\\/]((?:@[^\\/]+[\\/])?[^\\/]+)[\\/]/.exec(id);
  if (pkg) return PACKAGE_MODULES[pkg[1]!.replace('\\', '/')] ?? null;
  const match = /[\\/]web[\\/]src[\\/]([a-z]+)(?:\.ts|[\\/].*\.ts)$/.exec(id);
  if (!match) return null;
  const name = match[1] === 'shell' ? 'util' : match[1];
  return name in MODULE_IMPORTS && !ENTRIES.includes(name) ? name : null;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/** Checks the chunk graph against the module table and gives each module's chunk. */
function chunkMap(chunks: Chunk[]): Map<string, Chunk> {
  const problems: string[] = [];
  const byName = new Map<string, Chunk>();
  const byFile = new Map<string, Chunk>();
  for (const chunk of chunks) {
    if (!(chunk.name in MODULE_IMPORTS)) problems.push(`chunk ${chunk.fileName} belongs to no module`);
    else if (byName.has(chunk.name)) problems.push(`module ${chunk.name} was split into more than one chunk`);
    byName.set(chunk.name, chunk);
    byFile.set(chunk.fileName, chunk);
    if (chunk.dynamicImports.length) problems.push(`chunk ${chunk.fileName} has dynamic imports`);
  }
  for (const [name, wanted] of Object.entries(MODULE_IMPORTS)) {
    const chunk = byName.get(name);
    if (!chunk) {
      problems.push(`module ${name} has no chunk (does anything use it?)`);
      continue;
    }
    const got = chunk.imports.map((f) => byFile.get(f)?.name ?? f).sort();
    if (!sameList(got, [...wanted].sort())) {
      problems.push(`module ${name} imports [${got.join(', ')}], the table says [${wanted.join(', ')}]`);
    }
  }
  if (problems.length) throw new Error(`The module chunks do not match the module table:\n  ${problems.join('\n  ')}`);
  return byName;
}

/** The order in which the browser runs an entry's modules: dependencies first, in import order. */
function loadOrder(entry: string, chunks: Map<string, Chunk>, fileToName: Map<string, string>): string[] {
  const order: string[] = [];
  const seen = new Set<string>();
  const visit = (name: string): void => {
    if (seen.has(name)) return;
    seen.add(name);
    for (const file of chunks.get(name)!.imports) visit(fileToName.get(file)!);
    order.push(name);
  };
  visit(entry);
  order.pop(); // the entry itself is the page's script, not a preload
  return order;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * Rewrites one source page into its built form. The source holds the script as /src/<entry>.ts and
 * the sheets as /styles/<name>.css (what the development server serves); the built page points at
 * the hashed files and gains one modulepreload link per module, just before the script (and the early module's
 * script, where the page has one, just before the entry's). The font is
 * preloaded before the first sheet: every page draws its text in it, and fetched only once the first
 * layout asks for it, the page would lay out its text twice and look its fonts up in the system meanwhile.
 */
export function buildPage(
  source: string,
  page: PageLayout,
  scriptFile: (module: string) => string,
  styleFile: (sheet: string) => string,
  fontFile: string,
): string {
  const fail = (why: string): never => {
    throw new Error(`${page.file}: ${why}`);
  };
  const title = /<title>([^<]*)<\/title>/.exec(source)?.[1];
  if (title !== page.title) fail(`title is "${title}", the table says "${page.title}"`);
  const bodyClass = /<body(?:\s+class="([^"]*)")?\s*>/.exec(source);
  if (!bodyClass) fail('no plain <body> tag');
  if ((bodyClass![1] ?? '') !== page.bodyClass) fail(`body class is "${bodyClass![1] ?? ''}", the table says "${page.bodyClass}"`);
  if (/<style[\s>]/i.test(source)) fail('has an inline style element');
  if (!/<html lang="zh-CN">/.test(source)) fail('lacks <html lang="zh-CN">');
  if (!/<meta charset="utf-8">/i.test(source)) fail('lacks <meta charset="utf-8">');
  if (!/<meta name="viewport" content="[^"]+">/.test(source)) fail('lacks the viewport meta element');

  const scripts = [...source.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  if (scripts.length !== 1) fail(`has ${scripts.length} script elements, wants exactly one`);
  const [scriptTag, scriptAttrs, scriptBody] = scripts[0]!;
  const wantedAttrs = ` type="module" src="/src/${page.entry}.ts"`;
  if (scriptAttrs !== wantedAttrs || scriptBody !== '') fail(`its script must be <script${wantedAttrs}></script>`);

  const sheets = [...source.matchAll(/<link rel="stylesheet" href="\/styles\/([a-z]+)\.css">/g)].map((m) => m[1]!);
  if (!sameList(sheets, page.styles)) fail(`style sheets [${sheets.join(', ')}], the table says [${page.styles.join(', ')}]`);
  if ((source.match(/<link\b/g) ?? []).length !== sheets.length) fail('has links other than its style sheets');

  let out = source;
  const firstSheet = /^([ \t]*)<link rel="stylesheet"/m.exec(out);
  if (!firstSheet) fail('has no style sheet');
  out = out.replace(
    firstSheet![0],
    `${firstSheet![1]}<link rel="preload" href="/${fontFile}" as="font" type="font/woff2" crossorigin>\n${firstSheet![0]}`,
  );
  for (const sheet of sheets) {
    out = out.replace(`href="/styles/${sheet}.css"`, `href="/${styleFile(sheet)}"`);
  }
  const indent = new RegExp(`^([ \\t]*)${escapeRegExp(scriptTag)}`, 'm').exec(out)?.[1] ?? '';
  const preloads = page.preload.map((m) => `<link rel="modulepreload" href="/${scriptFile(m)}">\n${indent}`).join('');
  const early = page.early ? `<script type="module" src="/${scriptFile(page.early)}"></script>\n${indent}` : '';
  return out.replace(scriptTag, `${preloads}${early}<script type="module" src="/${scriptFile(page.entry)}"></script>`);
}

/** Replaces each url(../fonts/<file>) of a sheet by the built font's path. */
function rewriteFontUrls(css: string, sheet: string, fontFile: () => string): string {
  return css.replace(/url\(\s*(["']?)([^"')]+)\1\s*\)/g, (whole, _quote, url: string) => {
    if (url === `../fonts/${FONT}.woff2`) return `url("/${fontFile()}")`;
    if (/^data:/.test(url)) return whole;
    throw new Error(`styles/${sheet}.css: url(${url}) names nothing the build knows; only the embedded font may be referenced`);
  });
}

export function pagesPlugin(webRoot: string, outDir: string): Plugin {
  return {
    name: 'quibra-pages',
    apply: 'build',
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((item): item is Chunk & typeof item => item.type === 'chunk');
      const strays = Object.values(bundle).filter((item) => item.type !== 'chunk');
      if (strays.length) {
        throw new Error(`Unexpected files in the bundle: ${strays.map((s) => s.fileName).join(', ')}`);
      }
      const byName = chunkMap(chunks);
      const fileToName = new Map([...byName].map(([name, chunk]) => [chunk.fileName, name]));

      let fontFileName = '';
      const fontFile = (): string => {
        if (!fontFileName) {
          const ref = this.emitFile({
            type: 'asset',
            name: `${FONT}.woff2`,
            source: readFileSync(path.join(webRoot, 'fonts', `${FONT}.woff2`)),
          });
          fontFileName = this.getFileName(ref);
        }
        return fontFileName;
      };
      const styleFiles = new Map<string, string>();
      for (const sheet of STYLES) {
        const css = readFileSync(path.join(webRoot, 'styles', `${sheet}.css`), 'utf8');
        const ref = this.emitFile({ type: 'asset', name: `${sheet}.css`, source: rewriteFontUrls(css, sheet, fontFile) });
        styleFiles.set(sheet, this.getFileName(ref));
      }
      if (!fontFileName) throw new Error(`No style sheet declares the font fonts/${FONT}.woff2`);

      for (const page of PAGES) {
        const order = loadOrder(page.entry, byName, fileToName);
        if (!sameList(order, page.preload)) {
          throw new Error(`${page.file}: the entry loads [${order.join(', ')}], the preload list says [${page.preload.join(', ')}]`);
        }
        if (page.early && !order.includes(page.early)) throw new Error(`${page.file}: the entry does not import its early module ${page.early}`);
        const source = readFileSync(path.join(webRoot, page.file), 'utf8');
        const html = buildPage(source, page, (m) => byName.get(m)!.fileName, (s) => styleFiles.get(s)!, fontFile());
        this.emitFile({ type: 'asset', fileName: page.file, source: html });
      }
    },
    // Runs once the folder is written, and only when the bundle itself was built.
    writeBundle() {
      const problems = checkDist(outDir);
      if (problems.length) throw new Error(`The built page folder is not as it must be:\n  ${problems.join('\n  ')}`);
    },
  };
}
