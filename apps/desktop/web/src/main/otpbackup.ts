// The 2FA backup file: saving every code into one password-protected file and reading such a file back, each in
// the page's modal dialogs (sticky while the command runs). Any button of the page marked `data-otpbackup`
// ("export" or "import") opens them.
import { appApi, busyButton, errorText, escapeHtml, fieldHtml, openDialog, queryOne, type DialogHandle } from '../util';
import { restoredToast } from './otpplan';
import { toast } from './state';

function layer(): HTMLElement | null {
  return queryOne('#modal');
}

function errLine(handle: DialogHandle, text: string): void {
  const line = handle.root.querySelector<HTMLElement>('.fhelp.err');
  if (!line) return;
  line.textContent = text;
  line.hidden = text === '';
}

/**
 * Runs the dialog's command from its primary button: sticky and busy while it runs; a failure goes to the error
 * line and leaves the dialog open. Answers the command's answer, or undefined after a failure.
 */
async function runIn<T>(handle: DialogHandle, busy: string, work: () => Promise<T>): Promise<T | undefined> {
  const button = handle.root.querySelector<HTMLButtonElement>('[data-act="go"]');
  if (!button || button.disabled) return undefined;
  errLine(handle, '');
  let answer: T | undefined;
  handle.sticky = true;
  const failure = await busyButton(button, busy, async () => {
    answer = await work();
  });
  handle.sticky = false;
  if (failure !== null) {
    errLine(handle, failure);
    return undefined;
  }
  return answer;
}

/** Enter in a field of the dialog presses its primary button. */
function enterStarts(handle: DialogHandle, start: () => void): void {
  handle.root.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || !(e.target as HTMLElement).closest('input')) return;
    e.preventDefault();
    start();
  });
  handle.root.addEventListener('click', (e) => {
    if ((e.target as HTMLElement).closest('[data-act="go"]')) start();
  });
}

/** Asks for a password twice, saves the backup where the save dialog says, and shows where it went. */
export function exportOtpBackup(): void {
  const l = layer();
  if (!l) return;
  const handle = openDialog(l, {
    title: '导出 2FA 备份',
    text: '设一个密码，存成一个文件。导回时要输这个密码，忘了就打不开。',
    body:
      fieldHtml({ type: 'password', cls: 'obk-pw', placeholder: '密码（至少 8 位）', label: '密码（至少 8 位）', autocomplete: 'new-password' }) +
      fieldHtml({ type: 'password', cls: 'obk-pw2', placeholder: '再输一次', label: '再输一次', autocomplete: 'new-password' }) +
      '<div class="fhelp err" role="alert" hidden></div>',
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '导出', act: 'go', kind: 'pri' },
    ],
  });
  enterStarts(handle, () => void startExport(handle));
}

async function startExport(handle: DialogHandle): Promise<void> {
  const pw = handle.root.querySelector<HTMLInputElement>('.obk-pw')?.value ?? '';
  const again = handle.root.querySelector<HTMLInputElement>('.obk-pw2')?.value ?? '';
  if (pw !== again) {
    errLine(handle, '两次输的不一样');
    return;
  }
  const path = await runIn(handle, '正在加密…', () => appApi.otpBackupExport(pw));
  if (path === undefined) return;
  handle.close('done');
  if (path !== null) showSaved(path);
}

function showSaved(path: string): void {
  const l = layer();
  if (!l) return;
  const done = openDialog(l, {
    title: '2FA 备份存好了',
    body: `<p class="obk-path"><code>${escapeHtml(path)}</code></p><p>这个文件和密码分开放：文件可以放网盘，密码记在自己脑子里或密码管理器里。</p>`,
    actions: [
      { label: '打开所在文件夹', act: 'reveal' },
      { label: '好了', act: 'ok', kind: 'pri', close: true, focus: true },
    ],
  });
  done.root.addEventListener('click', (e) => {
    if ((e.target as HTMLElement).closest('[data-act="reveal"]')) appApi.revealPath(path).catch((err: unknown) => toast(errorText(err)));
  });
}

/** Picks a backup file, asks for its password and adds its codes. */
export async function importOtpBackup(): Promise<void> {
  const l = layer();
  if (!l) return;
  let path: string | null;
  try {
    path = await appApi.otpBackupPick();
  } catch (err) {
    toast(errorText(err));
    return;
  }
  if (path === null) return;
  const chosen = path;
  const handle = openDialog(l, {
    title: '从 2FA 备份导回',
    body:
      `<p class="obk-path"><code>${escapeHtml(chosen)}</code></p><p>输入导出这个备份时设的密码。</p>` +
      fieldHtml({ type: 'password', cls: 'obk-pw', placeholder: '备份的密码', label: '备份的密码', autocomplete: 'off' }) +
      '<div class="fhelp err" role="alert" hidden></div>',
    actions: [
      { label: '取消', act: 'cancel', close: true },
      { label: '导回', act: 'go', kind: 'pri' },
    ],
  });
  enterStarts(handle, () => {
    void (async () => {
      const pw = handle.root.querySelector<HTMLInputElement>('.obk-pw')?.value ?? '';
      const answer = await runIn(handle, '正在解密…', () => appApi.otpBackupImport(chosen, pw));
      if (answer === undefined) return;
      handle.close('done');
      toast(restoredToast(answer));
    })();
  });
}

/** Opens the backup dialogs from any button marked `data-otpbackup` on the page. */
export function bindOtpBackup(): void {
  document.addEventListener('click', (e) => {
    const b = (e.target as HTMLElement).closest<HTMLElement>('[data-otpbackup]');
    if (!b) return;
    if (b.dataset['otpbackup'] === 'export') exportOtpBackup();
    else if (b.dataset['otpbackup'] === 'import') void importOtpBackup();
  });
}
