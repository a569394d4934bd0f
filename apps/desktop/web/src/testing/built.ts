// The pages as the build wrote them, for tests that read what the program serves.

/**
 * The pages and scripts of the last build (apps/desktop/dist, written by the build before the tests run), by their
 * path: what the program serves.
 */
export const BUILT_PAGES: Readonly<Record<string, string>> = import.meta.glob(['../../../dist/*.html', '../../../dist/assets/*.js'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
