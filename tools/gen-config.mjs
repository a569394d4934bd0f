#!/usr/bin/env node
// Generates the configuration tables (identity, content-security policies, window command grants) from the JSON
// sources in apps/desktop/config, after checking them. Any problem fails the build with a message naming the file.
//
//   node tools/gen-config.mjs <configDir> <outCpp>
//
// The program's own command names are read from the dispatcher's table (apps/desktop/core/command_table.cpp), so a
// grant can never name a command the dispatcher does not have.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const COMMAND_TABLE = path.join(here, '..', 'apps', 'desktop', 'core', 'command_table.cpp');

// Window label patterns, in catalogue order, with the number of own commands each window holds. The quick note
// also holds `reminder_drop_pic`, with which it drops the files it stored and the user took out again; the main and
// onboarding windows also hold `copy_sync_secret`, with which they copy a recovery code they show; the main window
// also holds `attach_files`, with which a conflict copy takes the files it refers to; the note windows and the
// quick note hold `get_draft` and `keep_draft`, which keep their unsaved text at the back end.
const WINDOWS = [
  ['main', 138], ['flash', 32], ['widget', 26], ['onboard', 23], ['note-*', 21],
  ['remind', 15], ['morning', 8], ['qnote', 11], ['wrap', 7],
];
const OWN_UNION = 164;  // own commands held by at least one window

const errors = [];
const fail = (where, what) => errors.push(`${where}: ${what}`);

function readJson(configDir, rel) {
  const file = path.join(configDir, rel);
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    fail(rel, `cannot read as JSON (${e.message})`);
    return undefined;
  }
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isTextList = (v) => Array.isArray(v) && v.every((s) => typeof s === 'string');
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const dashed = (name) => name.replaceAll('_', '-');

function checkKeys(rel, obj, allowed) {
  for (const key of Object.keys(obj)) if (!allowed.includes(key)) fail(rel, `unknown key "${key}"`);
}

function readIdentity(configDir) {
  const rel = 'identity.json';
  const keys = ['productName', 'packageName', 'version', 'identifier', 'description', 'frontendDist', 'devUrl'];
  const id = readJson(configDir, rel);
  if (!isObject(id)) {
    if (id !== undefined) fail(rel, 'must be an object');
    return undefined;
  }
  checkKeys(rel, id, keys);
  for (const key of keys) {
    if (typeof id[key] !== 'string' || id[key] === '') fail(rel, `"${key}" must be a non-empty text`);
  }
  return id;
}

// A policy is a list of directives ("name source source …"); the served text joins them with "; ".
function checkPolicy(rel, key, directives) {
  if (!isTextList(directives) || directives.length === 0) {
    fail(rel, `"${key}" must be a non-empty list of directives`);
    return undefined;
  }
  const names = new Set();
  for (const d of directives) {
    const name = d.split(' ')[0];
    if (!/^[a-z-]+$/.test(name) || d !== d.trim() || d.includes('  ') || d.includes(';')) {
      fail(rel, `"${key}": malformed directive "${d}"`);
    }
    if (names.has(name)) fail(rel, `"${key}": directive "${name}" appears twice`);
    names.add(name);
  }
  if (!names.has('script-src')) fail(rel, `"${key}" has no script-src directive (page hashes are added there)`);
  return { text: directives.join('; '), names };
}

function readSecurity(configDir) {
  const rel = 'security.json';
  const sec = readJson(configDir, rel);
  if (!isObject(sec)) {
    if (sec !== undefined) fail(rel, 'must be an object');
    return undefined;
  }
  checkKeys(rel, sec, ['policy', 'devPolicy', 'keepUnmodified', 'assetProtocol']);
  const policy = checkPolicy(rel, 'policy', sec.policy);
  const devPolicy = checkPolicy(rel, 'devPolicy', sec.devPolicy);
  const keep = sec.keepUnmodified;
  if (!isTextList(keep) || keep.length !== 1) {
    fail(rel, '"keepUnmodified" must list exactly one directive');
  } else {
    for (const p of [policy, devPolicy]) {
      if (p && !p.names.has(keep[0])) fail(rel, `"keepUnmodified" names "${keep[0]}", which a policy lacks`);
    }
  }
  const asset = sec.assetProtocol;
  if (!isObject(asset) || asset.enabled !== true || !isTextList(asset.scope) || asset.scope.length === 0) {
    fail(rel, '"assetProtocol" must be { "enabled": true, "scope": [ …folders… ] }');
  } else {
    checkKeys(`${rel} assetProtocol`, asset, ['enabled', 'scope']);
  }
  return {
    policy: policy?.text,
    devPolicy: devPolicy?.text,
    exempt: isTextList(keep) ? keep[0] : undefined,
    assetScope: asset?.scope ?? [],
  };
}

// The dispatcher's command names, as its table lists them: `{"name", {args…}, Runs::…},`.
function readOwnCommands() {
  let text;
  try {
    text = fs.readFileSync(COMMAND_TABLE, 'utf8');
  } catch (e) {
    fail(COMMAND_TABLE, `cannot read the command table (${e.message})`);
    return [];
  }
  const names = [...text.matchAll(/^\s*\{"([a-z][a-z0-9_]*)",\s*\{.*\},\s*Runs::(?:Sync|Async)\},?\s*$/gm)]
    .map((m) => m[1]);
  if (names.length === 0) fail(COMMAND_TABLE, 'no commands found in the command table');
  return names;
}

// Shell commands by group; each is named "<group>.<name>" and published as "shell:allow-<group>-<name>".
function readShellCommands(configDir) {
  const rel = 'shell-commands.json';
  const groups = readJson(configDir, rel);
  if (!isObject(groups)) {
    if (groups !== undefined) fail(rel, 'must be an object of groups');
    return [];
  }
  const commands = [];
  for (const [group, names] of Object.entries(groups)) {
    if (!/^[a-z]+(-[a-z]+)*$/.test(group)) fail(rel, `malformed group name "${group}"`);
    if (!isTextList(names) || names.length === 0) {
      fail(rel, `group "${group}" must be a non-empty list of command names`);
      continue;
    }
    for (const name of names) {
      if (!/^[a-z][a-z0-9_]*$/.test(name)) fail(rel, `group "${group}": malformed command name "${name}"`);
      commands.push(`${group}.${name}`);
    }
  }
  return commands;
}

// Maps every published allow- permission to its command; two commands may not share a permission name.
function permissionMap(own, shell) {
  const map = new Map();
  const add = (permission, command) => {
    if (map.has(permission)) {
      fail('commands', `"${command}" and "${map.get(permission)}" both publish "${permission}"`);
    }
    map.set(permission, command);
  };
  for (const c of own) add(`allow-${dashed(c)}`, c);
  for (const c of shell) {
    const [group, name] = c.split('.');
    add(`shell:allow-${group}-${dashed(name)}`, c);
  }
  return map;
}

function readCapabilities(configDir, permissions) {
  const dir = path.join(configDir, 'capabilities');
  let files = [];
  try {
    files = fs.readdirSync(dir).filter((f) => f.endsWith('.json')).sort();
  } catch (e) {
    fail('capabilities', `cannot list the folder (${e.message})`);
  }
  const known = new Set(WINDOWS.map(([w]) => w));
  const grants = new Map();  // command → Set of window patterns
  for (const file of files) {
    const rel = `capabilities/${file}`;
    const cap = readJson(configDir, rel);
    if (!isObject(cap)) {
      if (cap !== undefined) fail(rel, 'must be an object');
      continue;
    }
    checkKeys(rel, cap, ['windows', 'local', 'permissions']);
    if (cap.local !== true) fail(rel, '"local" must be true: no remote page is granted anything');
    if (!isTextList(cap.windows) || cap.windows.length === 0) {
      fail(rel, '"windows" must be a non-empty list of window label patterns');
      continue;
    }
    for (const w of cap.windows) if (!known.has(w)) fail(rel, `unknown window pattern "${w}"`);
    if (!isTextList(cap.permissions)) {
      fail(rel, '"permissions" must be a list of permission names');
      continue;
    }
    const seen = new Set();
    for (const p of cap.permissions) {
      if (seen.has(p)) fail(rel, `permission "${p}" is listed twice`);
      seen.add(p);
      if (/^(shell:)?deny-/.test(p)) {
        fail(rel, `"${p}": deny- permissions are not used; leave the command out instead`);
        continue;
      }
      const command = permissions.get(p);
      if (command === undefined) {
        fail(rel, `"${p}" names an unknown command`);
        continue;
      }
      if (!grants.has(command)) grants.set(command, new Set());
      for (const w of cap.windows) grants.get(command).add(w);
    }
  }
  return grants;
}

function checkCounts(grants, own) {
  const ownSet = new Set(own);
  const union = new Set();
  for (const [pattern, expected] of WINDOWS) {
    let count = 0;
    for (const [command, windows] of grants) {
      if (ownSet.has(command) && windows.has(pattern)) {
        count++;
        union.add(command);
      }
    }
    if (count !== expected) {
      fail('capabilities', `window "${pattern}" holds ${count} own commands, expected ${expected}`);
    }
  }
  if (union.size !== OWN_UNION) {
    fail('capabilities', `the windows hold ${union.size} own commands in all, expected ${OWN_UNION}`);
  }
}

// A C++ string literal of UTF-8 text.
function literal(text) {
  let out = '"';
  for (const ch of text) {
    if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (ch.codePointAt(0) < 0x20 || ch.codePointAt(0) === 0x7f) {
      out += '\\' + ch.codePointAt(0).toString(8).padStart(3, '0');
    } else out += ch;
  }
  return out + '"';
}

function render(id, sec, grants, shell) {
  const order = new Map(WINDOWS.map(([w], i) => [w, i]));
  const sets = new Map();  // window-set key → array name
  const setDefs = [];
  const rows = [];
  for (const command of [...grants.keys()].sort(byteOrder)) {
    const windows = [...grants.get(command)].sort((a, b) => order.get(a) - order.get(b));
    const key = windows.join(' ');
    if (!sets.has(key)) {
      const name = `kWindows${sets.size}`;
      sets.set(key, name);
      setDefs.push(`constexpr std::string_view ${name}[] = {${windows.map(literal).join(', ')}};`);
    }
    rows.push(`    {${literal(command)}, ${sets.get(key)}},`);
  }
  const list = (items) => items.map((s) => `    ${literal(s)},`).join('\n');
  return `// Generated by tools/gen-config.mjs from apps/desktop/config. Do not edit: change the JSON and rebuild.
#include "config/config_data.h"

namespace quibra {
namespace {

constexpr Identity kIdentity{
    ${literal(id.productName)},
    ${literal(id.packageName)},
    ${literal(id.version)},
    ${literal(id.identifier)},
    ${literal(id.description)},
    ${literal(id.frontendDist)},
    ${literal(id.devUrl)},
};

constexpr std::string_view kProductionPolicy = ${literal(sec.policy)};
constexpr std::string_view kDevelopmentPolicy = ${literal(sec.devPolicy)};
constexpr std::string_view kExemptDirective = ${literal(sec.exempt)};

constexpr std::string_view kAssetScope[] = {
${list(sec.assetScope)}
};

${setDefs.join('\n')}

constexpr Grant kGrants[] = {
${rows.join('\n')}
};

constexpr std::string_view kShellCommands[] = {
${list([...shell].sort(byteOrder))}
};

}  // namespace

const Identity& identity() { return kIdentity; }
std::string_view production_policy() { return kProductionPolicy; }
std::string_view development_policy() { return kDevelopmentPolicy; }
std::string_view policy_exempt_directive() { return kExemptDirective; }
std::span<const std::string_view> asset_scope() { return kAssetScope; }
std::span<const Grant> command_grants() { return kGrants; }
std::span<const std::string_view> shell_commands() { return kShellCommands; }

}  // namespace quibra
`;
}

function main(argv) {
  if (argv.length !== 2) {
    console.error('usage: node tools/gen-config.mjs <configDir> <outCpp>');
    return 2;
  }
  const [configDir, outCpp] = argv;
  const id = readIdentity(configDir);
  const sec = readSecurity(configDir);
  const own = readOwnCommands();
  const shell = readShellCommands(configDir);
  for (const [list, what] of [[own, 'own'], [shell, 'shell']]) {
    const seen = new Set();
    for (const c of list) {
      if (seen.has(c)) fail('commands', `${what} command "${c}" is listed twice`);
      seen.add(c);
    }
  }
  const grants = readCapabilities(configDir, permissionMap(own, shell));
  checkCounts(grants, own);
  if (errors.length > 0) {
    console.error(`gen-config: the configuration in ${configDir} is not valid:`);
    for (const e of errors) console.error(`  ${e}`);
    return 1;
  }
  const text = render(id, sec, grants, shell);
  const tmp = `${outCpp}.tmp`;
  fs.mkdirSync(path.dirname(path.resolve(outCpp)), { recursive: true });
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, outCpp);
  return 0;
}

process.exitCode = main(process.argv.slice(2));
