// Where an attachment lives when it was too large to sync: the wording the note renderer shows on
// its picture or file card.
import { NOTE_TEXTS } from '../notes';

/** The fields of a listed attachment that matter here. */
export interface AttachmentWhere {
  /** Bytes. */
  size: number;
  /** Whether the file is on this computer. */
  local: boolean;
  /** Device id of the one computer that keeps the file when it was too large to sync; null when it syncs. */
  only_on: string | null;
}

/** A known sync device, as listed by the back end. */
export interface DeviceEntry {
  uid: string;
  name: string;
  /** This computer. */
  me: boolean;
}

/** What the note renderer knows of one attachment file. */
export interface AttachmentInfo {
  size: number;
  local: boolean;
  /** Only for a file kept on one computer: says which. */
  away?: string;
}

export function attachmentAway(att: AttachmentWhere, devices: readonly DeviceEntry[]): AttachmentInfo {
  const info: AttachmentInfo = { size: att.size, local: att.local };
  if (!att.only_on) return info;
  const device = devices.find((d) => d.uid === att.only_on);
  info.away = att.local || device?.me ? NOTE_TEXTS.onlyHere : NOTE_TEXTS.onlyOn(device?.name || NOTE_TEXTS.someOtherPc);
  return info;
}
