// The banner of an onboarding screen: ok, warn or err, a bold title and a line, optionally a code to copy and the
// button to the shortcut settings.
import { buttonHtml, escapeHtml, iconSvg } from '../util';
import { OB_TEXTS } from './texts';

export interface Banner {
  kind: 'ok' | 'warn' | 'err';
  title: string;
  text: string;
  /** A code to show with a "复制" button (the recovery code of a new sync space); kept in memory only. */
  code?: string;
  /** Offers "去设置" (the quick-box shortcut setting). */
  settings?: boolean;
}

export const errBanner = (text: string, title: string = OB_TEXTS.failed): Banner => ({ kind: 'err', title, text });

const ICONS = { ok: 'circle-check', warn: 'info', err: 'circle-alert' } as const;

/** The banner's markup; `copied` shows the copy button's done state. */
export function obBannerHtml(b: Banner, copied = false): string {
  let html = `<div class="banner ${b.kind} ob-banner" role="${b.kind === 'err' ? 'alert' : 'status'}">${iconSvg(ICONS[b.kind])}`;
  html += `<div><b>${escapeHtml(b.title)}</b><span>${escapeHtml(b.text)}</span>`;
  if (b.code) {
    html += `<div class="ob-code"><code>${escapeHtml(b.code)}</code>` +
      buttonHtml(copied ? OB_TEXTS.copied : OB_TEXTS.copy, { size: 'sm', icon: iconSvg(copied ? 'check' : 'copy'), data: { act: 'copy-code' } }) +
      '</div>';
  }
  html += '</div>';
  if (b.settings) html += buttonHtml(OB_TEXTS.goSettings, { size: 'sm', data: { act: 'go-settings' } });
  return `${html}</div>`;
}
