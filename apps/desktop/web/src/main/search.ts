// The search palette's hits and the notice banner's choice: what the page shows, decided from its state.
import type { Note, Reminder, SyncStatus, TermsDoc, UpdateState } from '../util';

/** At most this many notes and reminders each are listed. */
export const PALETTE_LIMIT = 6;

export interface PaletteHits {
  notes: Note[];
  reminders: Reminder[];
}

/** Notes whose title or body holds the text, and reminders whose title or detail holds it (not done first). */
export function paletteHits(query: string, notes: readonly Note[], reminders: readonly Reminder[]): PaletteHits {
  const q = query.trim().toLowerCase();
  const has = (...texts: string[]): boolean => texts.some((t) => t.toLowerCase().includes(q));
  const found = reminders.filter((r) => has(r.title, r.detail));
  return {
    notes: notes.filter((n) => has(n.title, n.body)).slice(0, PALETTE_LIMIT),
    reminders: [...found.filter((r) => !r.done), ...found.filter((r) => r.done)].slice(0, PALETTE_LIMIT),
  };
}

/** A button of the banner: its label, what it does (`data-bact`), and whether it is the primary one. */
export interface BannerButton {
  label: string;
  act: string;
  pri?: boolean;
}

/** The one notice the banner shows. */
export interface Notice {
  /** What the close button remembers: "update", "sync", "hotkey", "terms". */
  kind: string;
  tone: 'info' | 'warn' | 'err';
  title: string;
  text: string;
  buttons: BannerButton[];
  closable: boolean;
  /** 0-1 while a download runs. */
  progress?: number;
  /** The terms document and notice version that "知道了" marks as seen. */
  terms?: { key: string; version: string };
}

/** What the banner reads from the page state. */
export interface NoticeState {
  update: UpdateState | null;
  sync: SyncStatus | null;
  hotkey: string | null;
  terms: { terms: TermsDoc; privacy: TermsDoc; sync_terms: TermsDoc } | null;
  dismissed: ReadonlySet<string>;
}

const TERMS_NAMES: Readonly<Record<string, string>> = {
  sync_terms: '《趣布同步服务协议》',
  terms: '《趣布用户协议》',
  privacy: '《隐私说明》',
};

/** The product's web site; like the update site it is not published yet, so the address never resolves. */
const SITE = 'https://quibra.invalid';

/** The product's pages of the three documents. */
export const TERMS_URLS: Readonly<Record<string, string>> = {
  terms: `${SITE}/terms`,
  privacy: `${SITE}/privacy`,
  sync_terms: `${SITE}/sync-terms`,
};

function percent(u: UpdateState): number {
  return u.size > 0 ? Math.min(1, u.got / u.size) : 0;
}

function updateButtons(u: UpdateState): BannerButton[] {
  if (u.state === 'downloading' || !u.version) return [];
  return [{ label: u.state === 'ready' ? '重启更新' : '更新', act: u.state === 'ready' ? 'install' : 'download', pri: true }];
}

function termsNotice(state: NoticeState): Notice | null {
  const t = state.terms;
  if (!t) return null;
  const syncInUse = state.sync !== null && state.sync.state !== 'off' && state.sync.official;
  const order: Array<[string, TermsDoc]> = [
    ...(syncInUse ? [['sync_terms', t.sync_terms] as [string, TermsDoc]] : []),
    ['terms', t.terms],
    ['privacy', t.privacy],
  ];
  for (const [key, doc] of order) {
    const n = doc.notice;
    if (!n) continue;
    const m = /^(\d{4})-(\d{1,2})-(\d{1,2})/.exec(n.effective);
    const when = m ? `${Number(m[2])} 月 ${Number(m[3])} 日` : n.effective;
    const summary = /[。！？.!?]$/.test(n.summary) ? n.summary : `${n.summary}。`;
    const may =
      key === 'sync_terms'
        ? doc.started ? '已经生效。不同意的话，可以停用同步。' : '不同意的话，可以在那之前停用同步。'
        : doc.started ? '已经生效。不同意的话，可以停止使用趣布。' : '不同意的话，可以在那之前停止使用趣布。';
    return {
      kind: 'terms', tone: 'info', title: `${TERMS_NAMES[key]}${when}${doc.started ? '起有了变化' : '起有变化'}`,
      text: summary + may, closable: false, terms: { key, version: n.version },
      buttons: [{ label: '看看全文', act: `terms-url:${key}` }, { label: '知道了', act: 'terms-seen', pri: true }],
    };
  }
  return null;
}

function syncNotice(s: SyncStatus): Notice | null {
  const sec = (label: string): BannerButton[] => [{ label, act: 'sync-settings' }];
  switch (s.state) {
    case 'locked':
      return { kind: 'sync', tone: 'warn', title: '', text: '这台电脑还差同步密码，输了才能接着同步', buttons: sec('去输入'), closable: true };
    case 'keys_lost':
      return { kind: 'sync', tone: 'warn', title: '', text: '这台电脑上的同步钥匙不见了，重新加入一次就好（待办和笔记都在）', buttons: sec('重新加入'), closable: true };
    case 'outdated':
      return { kind: 'sync', tone: 'warn', title: '', text: '这个版本太旧了，同步先停了。更新以后自动接着同步', buttons: [], closable: true };
    case 'offline':
      if (s.kind !== 'folder') return null;
      return {
        kind: 'sync', tone: 'warn', title: '我找不到同步文件夹了',
        text: '可能是网盘没登录、文件夹被移走或者改了名。你的数据都在，找回来我就接着同步。', buttons: sec('去看看'), closable: true,
      };
    default:
      return null;
  }
}

/** The first notice that applies, or null. */
export function chooseNotice(state: NoticeState): Notice | null {
  const u = state.update;
  if (u?.too_old) {
    return {
      kind: 'update', tone: 'err', title: '', text: '这个版本太旧了，同步可能出错，请更新', buttons: updateButtons(u), closable: false,
      ...(u.state === 'downloading' ? { progress: percent(u) } : {}),
    };
  }
  if (u && u.version && !u.dismissed && (u.state === 'downloading' || u.state === 'ready')) {
    const downloading = u.state === 'downloading';
    return {
      kind: 'update', tone: 'info', title: '', closable: true,
      text: downloading
        ? `正在下载新版本 ${u.version}…（${Math.round(percent(u) * 100)}%）`
        : `新版本 ${u.version} 下载好了，重启一下就是新版`,
      buttons: downloading ? [] : [{ label: '重启更新', act: 'install', pri: true }],
      ...(downloading ? { progress: percent(u) } : {}),
    };
  }
  if (state.sync && !state.dismissed.has('sync')) {
    const n = syncNotice(state.sync);
    if (n) return n;
  }
  if (state.hotkey && !state.dismissed.has('hotkey')) {
    return { kind: 'hotkey', tone: 'warn', title: '', text: state.hotkey, buttons: [{ label: '去设置', act: 'hotkey-settings' }], closable: true };
  }
  const terms = termsNotice(state);
  if (terms) return terms;
  if (u && u.version && !u.dismissed && u.state !== 'downloading' && u.state !== 'ready') {
    const line = u.error
      ? ''
      : (u.notes.split('\n').map((l) => l.replace(/^[-*#\s]+/, '').trim()).find((l) => l !== '') ?? '');
    return {
      kind: 'update', tone: u.error ? 'warn' : 'info', title: u.error || `趣布有新版本 ${u.version} 了`, text: line, closable: true,
      buttons: [{ label: '看看更新了什么', act: 'notes' }, { label: u.error ? '再试一次' : '更新', act: 'download', pri: true }],
    };
  }
  return null;
}

/** The title-bar sync button: hidden (null), or its style and text. */
export function syncButton(s: SyncStatus | null): { cls: 'ok' | 'bad' | 'busy'; text: string } | null {
  if (!s || s.state === 'off') return null;
  switch (s.state) {
    case 'online':
      return s.error ? { cls: 'bad', text: '没传上去' } : { cls: 'ok', text: '已同步' };
    case 'offline':
      return { cls: 'bad', text: s.kind === 'folder' ? '找不到同步文件夹' : '连不上服务器' };
    case 'outdated':
      return { cls: 'bad', text: '请先更新' };
    case 'locked':
      return { cls: 'bad', text: '还差同步密码' };
    case 'keys_lost':
      return { cls: 'bad', text: '要重新加入同步' };
    case 'keys_retry':
      return { cls: 'bad', text: '正在重试读钥匙' };
    default:
      return { cls: 'busy', text: s.kind === 'folder' ? '正在同步' : '正在连接' };
  }
}
