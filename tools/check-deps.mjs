// Fails when the build, the program or the tests call a program or import a Python module that neither Debian's
// required base system nor tools/install-deps.sh brings, so that a fresh machine where the set-up ran has all of
// them; and when the running program calls one that only the tests' part of the set-up brings.
//
// It reads every source of the project for the programs it starts and the modules it imports:
// - programs named in a call that starts one (node's spawn/execFile families, Python's subprocess, the C++ helpers
//   `run_program`, `start_program`, `spawn`, argument vectors `argv = {"…", …}`), that a test looks up
//   (`program_on_path`; the program itself looks up programs it can do without), at a command's place in the shell
//   scripts, the Makefile's recipes and CMake's COMMAND lines, and in a script's #! line: each must be installed;
// - a path under /usr/bin or /usr/sbin written out in full: checked where it is installed (elsewhere it is a
//   test's data, such as a launcher entry's command);
// - the top-level modules the Python scripts import.
// Each program is found in the system's folders and each module by Debian's python3, and its Debian package asked
// of dpkg; the package must be required, listed in tools/install-deps.sh, or something a listed package brings on a
// fresh machine (tools/package-closure.mjs). A program the running program (apps/) calls without looking it up
// first must come with the packages for running (`run_packages`), not only with the tests' (`test_packages`).
// Node.js and npm are the set-up's own (it fetches a new enough Node.js where the system has none).
//
// Usage: node tools/check-deps.mjs [project folder]
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { withDependencies } from './package-closure.mjs';

const root = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), '..'));

// The project's own programs, and the set-up's own Node.js.
const OWN_PROGRAMS = new Set(['quibra', 'quibra-test', 'quibra-server', 'quibra-test-guard', 'node', 'npm', 'npx']);
// Shell words that stand where a command does but are not programs.
const SHELL_WORDS = new Set([
  'if', 'then', 'else', 'elif', 'fi', 'for', 'in', 'do', 'done', 'while', 'until', 'case', 'esac', 'function',
  'local', 'export', 'set', 'cd', 'echo', 'exit', 'return', 'trap', 'shift', 'read', 'printf', 'source', 'true',
  'false', 'test', 'exec', 'eval', 'wait', 'declare', 'unset', 'command', 'type', 'break', 'continue', '!', '{', '}',
  '[', '[[', ']]', '((', '))', 'time',
]);
const SKIP_FOLDERS = new Set(['node_modules', '.git', '.cache', 'dist', 'build']);
// Scripts a developer runs by hand, outside the build, the tests and the benchmarks; each names what it needs.
const RUN_BY_HAND = new Set(['tools/cut-font.py', 'bench/folder/soak_syncthing.py']);

function* sourceFiles(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (SKIP_FOLDERS.has(entry.name) || entry.name.startsWith('build')) continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* sourceFiles(full);
    else if (entry.isFile()) yield full;
  }
}

function kindOf(file) {
  const base = path.basename(file);
  if (base === 'Makefile') return 'make';
  if (base === 'CMakeLists.txt' || base.endsWith('.cmake')) return 'cmake';
  if (base === 'run' && path.basename(path.dirname(file)) === '.ci') return 'shell';
  const ext = path.extname(file);
  if (['.cpp', '.h', '.cc', '.hpp'].includes(ext)) return 'cpp';
  if (['.mjs', '.js', '.ts'].includes(ext)) return 'js';
  if (ext === '.py') return 'python';
  if (ext === '.sh') return 'shell';
  return null;
}

// A word that may name a program: a plain name or a path under a bin folder.
const PROGRAM_WORD = /^(?:\/(?:usr\/)?s?bin\/)?[A-Za-z][A-Za-z0-9_.+-]*$/;

/** The programs at a command's place in one line of shell. */
function shellCommands(line, functions) {
  const found = [];
  const code = line.replace(/(^|\s)#.*$/, '').replace(/\(\(.*?\)\)/g, '');  // no arithmetic
  // Split at the places where a new command starts.
  for (let part of code.split(/\|\||&&|[|;]|\$\(|`/)) {
    part = part.trim().replace(/^[({!\s]+/, '');
    if (part.startsWith('((')) continue;
    const words = part.split(/\s+/).filter(Boolean);
    while (words.length && /^[A-Za-z_][A-Za-z0-9_]*=/.test(words[0])) words.shift();  // VAR=value before a command
    const first = words[0];
    if (!first || SHELL_WORDS.has(first) || functions.has(first)) continue;
    if (first === 'sudo' || first === 'env' || first === 'nice' || first === 'taskset') {
      const next = words.find((w, i) => i > 0 && !w.startsWith('-') && !/^[0-9,]+$/.test(w) && !w.includes('='));
      if (next && PROGRAM_WORD.test(next)) found.push(next);
    }
    if (PROGRAM_WORD.test(first)) found.push(first);
  }
  return found;
}

/** Programs (certain: started or looked up; installed-only: a full path that may be data) and Python modules. */
function namesIn(file, rel, text) {
  const certain = [];
  const installedOnly = [];
  const modules = [];
  const kind = kindOf(file);
  const shebang = /^#!\s*(\S+)(?:\s+(\S+))?/.exec(text);
  if (shebang) certain.push(path.basename(shebang[1]) === 'env' ? shebang[2] : shebang[1]);
  for (const m of text.matchAll(/["'`](\/(?:usr\/)?s?bin\/[A-Za-z0-9_.+-]+)["'` ]/g)) installedOnly.push(m[1]);

  const calls = {
    cpp: [/\b(?:run_program|start_program|run_picker|spawn|posix_spawnp|popen|system|execvp|execlp)\(\s*\{?\s*"([^"\s]+)/g,
      /\b(?:argv|Args)\s*=?\s*\{\s*"([^"\s]+)",/g,
      ...(ofRunningProgram(rel) ? [] : [/\bprogram_on_path\(\s*"([^"\s]+)/g])],
    js: [/\b(?:spawn|spawnSync|execFile|execFileSync|execSync)\(\s*["'`]([^"'`\s]+)/g],
    python: [/\bsubprocess\.(?:run|Popen|call|check_call|check_output)\(\s*\[?\s*["']([^"'\s]+)/g],
  }[kind] ?? [];
  for (const pattern of calls) for (const m of text.matchAll(pattern)) certain.push(m[1]);
  if (kind === 'python') {
    for (const m of text.matchAll(/^\s*(?:import\s+([A-Za-z_][\w.]*(?:\s*,\s*[A-Za-z_][\w.]*)*)|from\s+([A-Za-z_][\w.]*)\s+import)/gm)) {
      const list = m[1] ? m[1].split(',') : [m[2]];
      for (const name of list) modules.push(name.trim().split(/[.\s]/)[0]);
    }
  }
  if (kind === 'shell') {
    const functions = new Set([...text.matchAll(/^\s*([A-Za-z_][\w-]*)\s*\(\)\s*\{/gm)].map((m) => m[1]));
    // Array literals over several lines (lists of packages) hold no commands.
    const code = text.replace(/^\s*[A-Za-z_]\w*\+?=\(\s*\n[\s\S]*?^\s*\)\s*$/gm, '');
    for (const line of code.split('\n')) certain.push(...shellCommands(line, functions));
  }
  if (kind === 'make') {
    for (const line of text.split('\n')) {
      if (!line.startsWith('\t')) continue;
      certain.push(...shellCommands(line.slice(1).replace(/^[@-]+/, ''), new Set()));
    }
  }
  if (kind === 'cmake') {
    for (const m of text.matchAll(/\bCOMMAND\s+([^\s)]+)/g)) certain.push(m[1]);
    for (const m of text.matchAll(/find_program\([^)]*NAMES\s+([^)]+)\)/g)) certain.push(...m[1].trim().split(/\s+/));
  }
  const keep = (n) => n && PROGRAM_WORD.test(n) && !OWN_PROGRAMS.has(path.basename(n)) && !path.basename(n).startsWith('quibra');
  // Programs the program looks up first and does without where they are missing.
  const optional = ofRunningProgram(rel) ? [...text.matchAll(/\bprogram_on_path\(\s*"([^"\s]+)/g)].map((m) => m[1]) : [];
  return { certain: certain.filter(keep), installedOnly: installedOnly.filter(keep), modules, optional };
}

// The system's folders: a developer's own PATH (language version managers, ~/bin) says nothing of a fresh machine.
const pathFolders = ['/usr/local/bin', '/usr/bin', '/bin', '/usr/sbin', '/sbin'];

function locate(program) {
  if (path.isAbsolute(program)) return fs.existsSync(program) ? program : null;
  for (const dir of pathFolders) {
    const full = path.join(dir, program);
    try {
      fs.accessSync(full, fs.constants.X_OK);
      if (fs.statSync(full).isFile()) return full;
    } catch { /* not here */ }
  }
  return null;
}

/**
 * Every installed file's package, read once from dpkg's own file lists (what `dpkg -S` reads on every call, which
 * on a busy machine took the check minutes): path → the first package, by name, that lists it.
 */
let fileOwners = null;
function ownerOf(file) {
  if (!fileOwners) {
    fileOwners = new Map();
    const info = '/var/lib/dpkg/info';
    for (const name of fs.readdirSync(info).filter((n) => n.endsWith('.list')).sort()) {
      const pkg = name.slice(0, -'.list'.length).split(':')[0];
      for (const line of fs.readFileSync(path.join(info, name), 'utf8').split('\n')) {
        if (line && !fileOwners.has(line)) fileOwners.set(line, pkg);
      }
    }
  }
  return fileOwners.get(file);
}

/** The Debian package that installed `file` (following links, and /bin ↔ /usr/bin), or null. */
function packageOf(file) {
  const tried = new Set();
  let current = file;
  for (let hop = 0; hop < 8 && current && !tried.has(current); ++hop) {
    tried.add(current);
    const forms = [current];
    if (current.startsWith('/usr/')) forms.push(current.slice(4));
    else forms.push('/usr' + current);
    for (const form of forms) {
      const pkg = ownerOf(form);
      if (pkg) return pkg;
    }
    try {
      const target = fs.readlinkSync(current);
      current = path.resolve(path.dirname(current), target);
    } catch {
      current = null;
    }
  }
  return null;
}

function requiredPackages() {
  const out = execFileSync('dpkg-query', ['-W', '-f', '${Package} ${Priority} ${Essential}\n'], { encoding: 'utf8' });
  const names = new Set();
  for (const line of out.split('\n')) {
    const [name, priority, essential] = line.split(' ');
    if (priority === 'required' || essential === 'yes') names.add(name);
  }
  return names;
}

/** Whether the source `rel` is part of the running program: under apps/, and not one of the pages' tests. */
function ofRunningProgram(rel) {
  return rel.startsWith('apps/') && !/\.test\.[cm]?[jt]s$/.test(rel) && !rel.includes('/testing/');
}

/**
 * The packages tools/install-deps.sh lists: `run` the words of its `run_packages=(…)` (what building and running
 * need, `make run`), `tests` those of `test_packages=(…)` (what `make test` adds).
 */
function setUpPackages() {
  const script = fs.readFileSync(path.join(root, 'tools/install-deps.sh'), 'utf8')
    .split('\n').map((line) => line.replace(/(^|\s)#.*$/, '')).join('\n');
  const lists = { run: new Set(), tests: new Set() };
  for (const block of script.matchAll(/\b(run|test)_packages\+?=\(([^)]*)\)/g)) {
    for (const word of block[2].trim().split(/\s+/)) if (word) lists[block[1] === 'run' ? 'run' : 'tests'].add(word);
  }
  return lists;
}

function pythonModules(modules) {
  if (modules.length === 0) return {};
  const program = `
import importlib.util, json, sys
out = {}
for name in sys.argv[1:]:
    if name in sys.stdlib_module_names:
        out[name] = "stdlib"
        continue
    try:
        found = importlib.util.find_spec(name)
    except Exception:
        found = None
    if found is None:
        out[name] = None
    elif found.origin and found.origin not in ("built-in", "frozen"):
        out[name] = found.origin
    else:
        out[name] = list(found.submodule_search_locations or [None])[0]
print(json.dumps(out))`;
  const r = spawnSync('/usr/bin/python3', ['-c', program, ...modules], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`python3 could not be asked about the modules: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

const programs = new Map();  // name → { certain, files }
const optionalForRunning = new Set();  // programs the running program does without
const modules = new Map();   // module → files
for (const file of sourceFiles(root)) {
  if (!kindOf(file)) continue;
  const rel = path.relative(root, file);
  // The checks' own fixtures are not the project's.
  if (rel.startsWith('tests/layers/') || rel.startsWith('tests/deps/') || RUN_BY_HAND.has(rel)) continue;
  const text = fs.readFileSync(file, 'utf8');
  const found = namesIn(file, rel, text);
  for (const name of found.optional) optionalForRunning.add(name);
  for (const [list, certain] of [[found.certain, true], [found.installedOnly, false]]) {
    for (const name of list) {
      const entry = programs.get(name) ?? { certain: false, files: new Set() };
      entry.certain ||= certain;
      entry.files.add(rel);
      programs.set(name, entry);
    }
  }
  if (kindOf(file) === 'python') {
    const localModules = new Set(fs.readdirSync(path.dirname(file)).filter((f) => f.endsWith('.py')).map((f) => f.slice(0, -3)));
    for (const m of found.modules) {
      if (localModules.has(m)) continue;
      if (!modules.has(m)) modules.set(m, new Set());
      modules.get(m).add(rel);
    }
  }
}

/** The installed packages: each one's dependencies (groups of alternatives, "A | B") and who provides a name. */
function installedPackages() {
  const out = execFileSync('dpkg-query', ['-W', '-f', '${Status}\t${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\n'],
    { encoding: 'utf8' });
  const depends = new Map();
  const providers = new Map();
  const names = (list) => list.map((d) => d.trim().split(/[\s:(]/)[0]).filter(Boolean);
  for (const line of out.split('\n')) {
    const [status, name, deps = '', provides = ''] = line.split('\t');
    if (!name || !status.endsWith(' installed')) continue;
    depends.set(name, deps.split(',').map((group) => names(group.split('|'))).filter((group) => group.length));
    for (const p of names(provides.split(','))) {
      if (!providers.has(p)) providers.set(p, []);
      providers.get(p).push(name);
    }
  }
  return { depends, providers };
}

const installed = installedPackages();
const lists = setUpPackages();
const base = [...requiredPackages()];
// What `make run` brings, which a program the running program calls must come with, and what `make test` brings.
const forRunning = withDependencies(installed, [...base, ...lists.run]);
const allowed = withDependencies(installed, [...base, ...lists.run, ...lists.tests]);
const problems = [];
const where = (files) => [...files].sort().slice(0, 3).join(', ');
let checked = 0;
for (const [name, entry] of [...programs].sort()) {
  const file = locate(name);
  if (!file) {
    if (entry.certain) problems.push(`${name} (called in ${where(entry.files)}) is not installed: add its package to tools/install-deps.sh`);
    continue;
  }
  ++checked;
  const running = optionalForRunning.has(name) ? [] : [...entry.files].filter(ofRunningProgram);
  const pkg = packageOf(file);
  if (!pkg) {
    problems.push(`${name} (called in ${where(entry.files)}) is ${file}, which no Debian package installed`);
  } else if (!allowed.has(pkg)) {
    problems.push(`${name} (called in ${where(entry.files)}) comes from ${pkg}, which tools/install-deps.sh does not install`);
  } else if (running.length && !forRunning.has(pkg)) {
    problems.push(`${name} (called in ${where(running)}) comes from ${pkg}, which tools/install-deps.sh installs only for the tests: the running program needs it in run_packages`);
  }
}
const found = pythonModules([...modules.keys()].sort());
for (const [name, files] of [...modules].sort()) {
  ++checked;
  const origin = found[name];
  if (origin === 'stdlib') {
    if (!allowed.has('python3')) problems.push(`python3 (for ${name} in ${where(files)}) is not in tools/install-deps.sh`);
    continue;
  }
  if (!origin) {
    problems.push(`the Python module ${name} (imported in ${where(files)}) is not installed: add its package to tools/install-deps.sh`);
    continue;
  }
  const pkg = packageOf(origin);
  if (!pkg) problems.push(`the Python module ${name} (imported in ${where(files)}) is ${origin}, which no Debian package installed`);
  else if (!allowed.has(pkg)) problems.push(`the Python module ${name} (imported in ${where(files)}) comes from ${pkg}, which tools/install-deps.sh does not install`);
}

if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
console.log(`every program and Python module the project calls comes with the set-up (${checked} checked)`);
