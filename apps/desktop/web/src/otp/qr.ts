// QR codes drawn as SVG markup: error correction level M, the smallest version that holds the text, the text
// sent as its UTF-8 bytes. Dark modules are black on a white square, so that a camera reads them in any look.
import qrcode from 'qrcode-generator';
import { escapeHtml } from '../util';

/** The text's UTF-8 bytes as a string of one character per byte, the form the generator's byte mode reads. */
function utf8Bytes(text: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(text)) out += String.fromCharCode(byte);
  return out;
}

/** The QR code's modules: true for a dark one, row by row. */
export function qrModules(text: string): boolean[][] {
  const code = qrcode(0, 'M');
  code.addData(utf8Bytes(text), 'Byte');
  code.make();
  const count = code.getModuleCount();
  return Array.from({ length: count }, (_, row) => Array.from({ length: count }, (_, col) => code.isDark(row, col)));
}

/**
 * The QR code of a text as an `svg` element: each module `cell` pixels wide, with a quiet zone of `margin`
 * pixels around it; one path holds every dark module.
 */
export function qrSvg(text: string, cell = 4, margin = 2, label = ''): string {
  const modules = qrModules(text);
  const size = modules.length * cell + margin * 2;
  let path = '';
  modules.forEach((row, r) => {
    row.forEach((dark, c) => {
      if (dark) path += `M${c * cell + margin},${r * cell + margin}h${cell}v${cell}h-${cell}z`;
    });
  });
  const name = label ? ` role="img" aria-label="${escapeHtml(label)}"` : ' aria-hidden="true"';
  return (
    `<svg class="qr" xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}"${name}>` +
    `<rect width="${size}" height="${size}" fill="#fff"></rect><path d="${path}" fill="#000"></path></svg>`
  );
}
