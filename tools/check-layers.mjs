// Fails when a source of the back end includes a header of a layer above its own.
//
// Every folder under apps/desktop has a rank; a file may include headers of its own folder and of folders of a
// lower rank only. Files named *_commands.* (the command bodies of a subsystem) sit one layer up, above every
// subsystem: they may use any subsystem and the dispatcher, and nothing below may use them. Record files (the
// records that cross the command boundary) may not include core/ at all.
//
// Usage: node tools/check-layers.mjs [apps/desktop]
import fs from 'node:fs';
import path from 'node:path';

// Lowest first. Folders of one line share no includes in either direction unless listed in order here.
const FOLDER_RANKS = [
  'anchors',     // the trust anchors, compiled twice (real and test values): constants only
  'text',        // strict JSON, records, UTF-8, hex, percent: pure functions
  'platform',    // files, processes, clock, dialogs, signals
  'crypto',      // password keys and sealed boxes (libsodium, libargon2)
  'config',      // generated identity, policy and grants
  'diag',        // the daily log
  'clock',       // version stamps, uids, local time
  'db',          // SQLite, schema, kv, snapshots
  'settings',    // the settings record and its storing
  'core',        // AppState, calls, events, the dispatcher, argument readers
  'allow',       // the path allow-list and file-name guards
  'notes',
  'recur',
  'windows',     // the window catalogue, registry, placement and openers
  'location',
  'sounds',
  'wrapup',
  'reminders',
  'attachments',
  'scheduler',
  'synced',      // synced rows: reading, merging, marking clean
  'sync',        // the sync engine: keys, sealed records, the credential file, the pull pass, attachments on demand
  'otp',         // two-factor codes: TOTP, links, entries, the backup file, QR pictures
  'export',      // the export package, restore and the diagnostics package
  'net',         // the HTTP client (libcurl) for the updater, the terms feed and the AI request
  'terms',       // the terms feed
  'update',      // manifest, download, signature check and installing
  'ai',          // the AI chat request
  'onboard',     // onboarding and its checklist commands
  'filesearch',  // file search by name (plocate, the desktop's indexer), the private index, the found paths
  'launcher',    // the app index (desktop entries, icons, pinyin keys), launching, launch statistics
  'desktop',     // the tray and its status, global shortcuts, the selected-text grab
];
const COMMANDS_RANK = 100;  // + the folder's rank
const SHELL_RANK = 200;     // the HTTP host
const APP_RANK = 300;       // the composition root
const RECORD_FILES = new Set(['settings/settings', 'reminders/reminder', 'recur/recur']);

// main.cpp belongs to the composition root.
const folderOf = (file) => (file === 'main.cpp' ? 'app' : file.split('/')[0]);

function rankOf(file) {
  const folder = folderOf(file);
  if (folder === 'app') return APP_RANK;
  if (folder === 'shell') return SHELL_RANK;
  const base = FOLDER_RANKS.indexOf(folder);
  if (base < 0) return undefined;
  return /_commands\.(h|cpp)$/.test(file) ? COMMANDS_RANK + base : base;
}

const root = path.resolve(process.argv[2] ?? 'apps/desktop');
const sources = [];
(function walk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'web' && entry.name !== 'node_modules') walk(full);
    } else if (/\.(h|cpp)$/.test(entry.name)) {
      sources.push(path.relative(root, full));
    }
  }
})(root);

const faults = [];
for (const file of sources) {
  const from = rankOf(file);
  if (from === undefined) {
    faults.push(`${file}: its folder has no place in the layers (add it to tools/check-layers.mjs)`);
    continue;
  }
  const text = fs.readFileSync(path.join(root, file), 'utf8');
  for (const [, header] of text.matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
    const target = header.includes('/') ? header : path.join(path.dirname(file), header);
    if (!fs.existsSync(path.join(root, target))) continue;  // generated or outside the back end
    const sameFolder = folderOf(target) === folderOf(file);
    const to = rankOf(target);
    const stem = file.replace(/\.(h|cpp)$/, '');
    if (RECORD_FILES.has(stem) && target.startsWith('core/'))
      faults.push(`${file} includes ${header}: a record file never includes core/`);
    else if (!sameFolder && !(to < from))
      faults.push(`${file} includes ${header}: a layer above its own`);
    else if (sameFolder && to > from)
      faults.push(`${file} includes ${header}: command bodies are above the rest of their folder`);
  }
}
if (faults.length > 0) {
  console.error(faults.join('\n'));
  console.error(`${faults.length} include(s) point up; the layers are described in docs/architecture.md`);
  process.exit(1);
}
console.log(`layers: ${sources.length} sources, every include points down`);
