// The texts of note editing that several pages share, and the note date format.
import { sizeText } from './md';
import './util';

/** The meta line of a file card: its size when known, then where the file is. */
export function fileMeta(size: number | null, onThisComputer: boolean): string {
  const where = onThisComputer ? '在这台电脑上' : '还没下载到这台电脑';
  return size === null ? where : `${sizeText(size)} · ${where}`;
}
