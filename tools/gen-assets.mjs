#!/usr/bin/env node
// Turns the built page folder into the program's embedded asset table.
//
//   node tools/gen-assets.mjs <distDir> <genDir>
//
// Writes into <genDir>:
//   assets.bin        every file as one Brotli stream, the streams back to back
//   assets.S          puts assets.bin into .rodata between quibra_assets_blob and quibra_assets_blob_end
//   assets_table.cpp  the table of shell/asset_data.h: each file's path, content type, stream and size;
//                     the SHA-256 hashes of the scripts; the hashes of each page's inline scripts and styles
//
// Text files are compressed at quality 11. The font is already compressed (WOFF2), so its stream holds
// it in uncompressed meta-blocks: no time spent, nothing to gain. Every stream is decoded again here and
// compared with its file before anything is written.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, brotliDecompressSync, constants as zlib } from 'node:zlib';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

/** The largest meta-block an uncompressed stream uses; 65536 fits MLEN - 1 in four nibbles. */
const STORED_BLOCK = 65536;

/** Writes bits least significant first, as Brotli packs them. */
class BitWriter {
  constructor() {
    this.bytes = [];
    this.bit = 0; // bits used in the last byte, 0 when a new byte starts
  }
  write(value, count) {
    for (let i = 0; i < count; i++) {
      if (this.bit === 0) this.bytes.push(0);
      if ((value >>> i) & 1) this.bytes[this.bytes.length - 1] |= 1 << this.bit;
      this.bit = (this.bit + 1) % 8;
    }
  }
  /** Pads with zero bits to the next byte boundary. */
  align() {
    this.bit = 0;
  }
  raw(buffer) {
    if (this.bit !== 0) throw new Error('raw bytes must start on a byte boundary');
    for (const byte of buffer) this.bytes.push(byte);
  }
  toBuffer() {
    return Buffer.from(this.bytes);
  }
}

/**
 * A Brotli stream (RFC 7932) that stores `data` as it is: uncompressed meta-blocks of at most 64 KiB,
 * each a header (ISLAST 0, MNIBBLES 4, MLEN - 1, ISUNCOMPRESSED 1) padded to a byte boundary followed by
 * the bytes, then an empty last meta-block.
 */
export function storedBrotli(data) {
  const out = new BitWriter();
  out.write(0, 1); // WBITS: the single bit 0 means a 64 KiB window
  for (let at = 0; at < data.length; at += STORED_BLOCK) {
    const block = data.subarray(at, at + STORED_BLOCK);
    out.write(0, 1); // ISLAST
    out.write(0, 2); // MNIBBLES: 4 nibbles
    out.write(block.length - 1, 16); // MLEN - 1
    out.write(1, 1); // ISUNCOMPRESSED
    out.align();
    out.raw(block);
  }
  out.write(1, 1); // ISLAST
  out.write(1, 1); // ISLASTEMPTY
  out.align();
  return out.toBuffer();
}

function compressedBrotli(data) {
  return brotliCompressSync(data, {
    params: {
      [zlib.BROTLI_PARAM_QUALITY]: 11,
      [zlib.BROTLI_PARAM_MODE]: zlib.BROTLI_MODE_TEXT,
      [zlib.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  });
}

function listFiles(dir, prefix = '') {
  const files = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) files.push(...listFiles(full, `${prefix}/${name}`));
    else files.push(`${prefix}/${name}`);
  }
  return files;
}

function sha256Base64(data) {
  return createHash('sha256').update(data).digest('base64');
}

/** Hashes of a page's inline scripts and style elements, as a policy names them. */
function inlineHashes(html) {
  const hashes = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (!/\bsrc\s*=/i.test(m[1])) hashes.push(`'sha256-${sha256Base64(Buffer.from(m[2], 'utf8'))}'`);
  }
  for (const m of html.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/gi)) {
    hashes.push(`'sha256-${sha256Base64(Buffer.from(m[1], 'utf8'))}'`);
  }
  return hashes.sort(byCodeUnits);
}

function byCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** A C++ string literal holding exactly `text` (UTF-8), printable ASCII as itself, the rest as octal escapes. */
function cppString(text) {
  let out = '"';
  for (const byte of Buffer.from(text, 'utf8')) {
    const ch = String.fromCharCode(byte);
    if (ch === '"' || ch === '\\') out += `\\${ch}`;
    else if (byte >= 0x20 && byte < 0x7f && ch !== '?') out += ch;
    else out += `\\${byte.toString(8).padStart(3, '0')}`;
  }
  return `${out}"sv`;
}

/** An assembler string: the path of the blob file. */
function asmString(text) {
  return `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

function build(distDir, genDir) {
  const files = listFiles(distDir).sort(byCodeUnits);
  if (files.length === 0) throw new Error(`${distDir} holds no files`);

  const entries = [];
  const scriptHashes = [];
  const pageHashes = [];
  const blobs = [];
  let offset = 0;
  for (const file of files) {
    const ext = path.extname(file);
    const contentType = CONTENT_TYPES[ext];
    if (!contentType) throw new Error(`${file}: no content type for "${ext}" files`);
    const data = readFileSync(path.join(distDir, file));
    const stream = ext === '.woff2' ? storedBrotli(data) : compressedBrotli(data);
    if (!brotliDecompressSync(stream).equals(data)) throw new Error(`${file}: the Brotli stream does not give the file back`);
    entries.push({ file, contentType, offset, length: stream.length, size: data.length });
    blobs.push(stream);
    offset += stream.length;
    if (ext === '.js') scriptHashes.push(`'sha256-${sha256Base64(data)}'`);
    if (ext === '.html') pageHashes.push({ page: file, hashes: inlineHashes(data.toString('utf8')) });
  }
  // "'sha256-" is the same for all, so this orders them by their base64 text.
  scriptHashes.sort(byCodeUnits);

  mkdirSync(genDir, { recursive: true });
  const blobPath = path.resolve(genDir, 'assets.bin');
  writeFileSync(blobPath, Buffer.concat(blobs));
  writeFileSync(path.join(genDir, 'assets.S'), assembly(blobPath));
  writeFileSync(path.join(genDir, 'assets_table.cpp'), table(entries, scriptHashes, pageHashes));
  return { files: entries.length, bytes: offset };
}

function assembly(blobPath) {
  return `// Generated by tools/gen-assets.mjs: the embedded page folder's Brotli streams.
    .section .rodata
    .global quibra_assets_blob
    .global quibra_assets_blob_end
    .type quibra_assets_blob, @object
    .balign 16
quibra_assets_blob:
    .incbin ${asmString(blobPath)}
quibra_assets_blob_end:
    .size quibra_assets_blob, quibra_assets_blob_end - quibra_assets_blob
    .section .note.GNU-stack,"",@progbits
`;
}

function table(entries, scriptHashes, pageHashes) {
  const lines = [];
  lines.push('// Generated by tools/gen-assets.mjs from the built page folder. Do not edit.');
  lines.push('#include "shell/asset_data.h"');
  lines.push('');
  lines.push('extern "C" const unsigned char quibra_assets_blob[];');
  lines.push('');
  lines.push('namespace quibra {');
  lines.push('namespace {');
  lines.push('');
  lines.push('using namespace std::string_view_literals;');
  lines.push('');
  lines.push(`const EmbeddedAsset kAssets[${entries.length}] = {`);
  for (const e of entries) {
    lines.push(`    {${cppString(e.file)}, ${cppString(e.contentType)}, {quibra_assets_blob + ${e.offset}, ${e.length}}, ${e.size}},`);
  }
  lines.push('};');
  lines.push('');
  lines.push(`constexpr std::string_view kScriptHashes[${Math.max(1, scriptHashes.length)}] = {`);
  for (const h of scriptHashes) lines.push(`    ${cppString(h)},`);
  lines.push('};');
  lines.push('');
  pageHashes.forEach((p, i) => {
    if (p.hashes.length === 0) return;
    lines.push(`constexpr std::string_view kPage${i}Hashes[] = {`);
    for (const h of p.hashes) lines.push(`    ${cppString(h)},`);
    lines.push('};');
  });
  lines.push(`constexpr PageHashes kPageHashes[${Math.max(1, pageHashes.length)}] = {`);
  pageHashes.forEach((p, i) => {
    const span = p.hashes.length ? `kPage${i}Hashes` : '{}';
    lines.push(`    {${cppString(p.page)}, ${span}},`);
  });
  lines.push('};');
  lines.push('');
  lines.push('}  // namespace');
  lines.push('');
  lines.push('std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }');
  lines.push('');
  lines.push(`std::span<const std::string_view> script_hashes() { return std::span(kScriptHashes).first(${scriptHashes.length}); }`);
  lines.push('');
  lines.push(`std::span<const PageHashes> page_hashes() { return std::span(kPageHashes).first(${pageHashes.length}); }`);
  lines.push('');
  lines.push('}  // namespace quibra');
  lines.push('');
  return lines.join('\n');
}

const isMain = process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (isMain) {
  const [distDir, genDir] = process.argv.slice(2);
  if (!distDir || !genDir) {
    console.error('usage: node tools/gen-assets.mjs <distDir> <genDir>');
    process.exit(2);
  }
  try {
    const { files, bytes } = build(distDir, genDir);
    console.log(`asset table: ${files} files, ${bytes} bytes of Brotli streams`);
  } catch (error) {
    console.error(`gen-assets: ${error.message}`);
    process.exit(1);
  }
}
