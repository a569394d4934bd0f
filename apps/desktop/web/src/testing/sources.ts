// The page modules' sources as text, for tests that read the code itself (the text tables, the import graph).

declare global {
  interface ImportMeta {
    /** Vite's file import; with these options it gives each matched file's text by its path. */
    glob(
      patterns: readonly string[],
      options: { readonly query: '?raw'; readonly import: 'default'; readonly eager: true },
    ): Record<string, string>;
  }
}

const found = import.meta.glob(['../**/*.ts', '!../**/*.test.ts'], { query: '?raw', import: 'default', eager: true });

/** Every source file under src/ but the tests, by its path inside src/ ("util.ts", "util/api.ts"). */
export const SOURCES: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(found).map(([file, text]) => [file.replace(/^\.\.\//, ''), text]),
);

/** The text of a back-end source file, by its path under apps/desktop ("core/command_table.cpp"). */
export async function backEndSource(file: string): Promise<string> {
  // A computed specifier keeps the type checker from resolving it; the test runner loads the file as text.
  const specifier = `/@fs${new URL(`../../../${file}`, import.meta.url).pathname}?raw`;
  return ((await import(/* @vite-ignore */ specifier)) as { default: string }).default;
}
