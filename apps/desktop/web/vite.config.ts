// Vite builds the pages into apps/desktop/dist, which the program embeds as its asset table.
// Each script module becomes exactly one chunk of its own name; the pages, style sheets and font are
// written by the pages plugin, which also fails the build when the output strays from the layout.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { MODULE_IMPORTS } from './build/layout.ts';
import { iconsPlugin } from './build/icons.ts';
import { moduleOfSource, pagesPlugin } from './build/pages.ts';

const webRoot = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(webRoot, '../dist');

export default defineConfig({
  root: webRoot,
  base: '/',
  publicDir: false,
  // Caches live with the installed packages, not among the sources.
  cacheDir: path.resolve(webRoot, '../../../node_modules/.vite'),
  plugins: [pagesPlugin(webRoot, outDir), iconsPlugin(webRoot)],
  // The development server that development builds of the program load their pages from.
  server: { port: 1420, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    // The pages carry their own modulepreload links, in load order; no preload helper is bundled.
    modulePreload: false,
    reportCompressedSize: false,
    rolldownOptions: {
      // Every module is an entry with its exports kept under their own names, so that each module file offers
      // its whole interface (a page loads what it needs; tests import a module by its file).
      input: Object.fromEntries(Object.keys(MODULE_IMPORTS).map((name) => [name, path.join(webRoot, 'src', `${name}.ts`)])),
      preserveEntrySignatures: 'allow-extension',
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        minifyInternalExports: false,
        codeSplitting: {
          // A group takes only its own module: dependencies stay in their own chunks.
          includeDependenciesRecursively: false,
          groups: [{ name: (id: string) => moduleOfSource(id), debugName: 'module' }],
        },
      },
    },
  },
  test: {
    root: webRoot,
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Local times in tests are China's, whatever the machine's zone (the C++ tests run under the same TZ).
    env: { TZ: 'Asia/Shanghai' },
    // Each test and hook has its own limit, so that one that hangs fails by its name (the whole run's limit is
    // the Makefile's); the limits leave room for a loaded 2-core machine.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
