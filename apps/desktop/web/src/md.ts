// Note body rendering: Markdown text to the read-only markup every page shows, attachment pictures
// and file cards among it.
import { fileUrl } from './util';

/** The attachments folder, handed over by the page once it has asked the back end for it. */
let attachmentFolder = '';

export function setAttachmentDir(folder: string): void {
  attachmentFolder = folder;
}

/** The URL of an attachment by its stored file name: the attachments folder, "\" and the name. */
export function attachmentUrl(fileName: string): string {
  return fileUrl(`${attachmentFolder}\\${fileName}`);
}

/** A file size for people: "1023 B", "2 KB", "5.0 MB", "12 MB". */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  const mb = bytes / (1024 * 1024);
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb)} MB`;
}
