// The picture viewer for note pictures: the pictures of the clicked one's container in a full-window layer, with
// copy, save-as, previous and next.
import { appApi, errorText, iconSvg } from '../util';

/** The open viewer's close, if one is open. */
let closeOpen: (() => void) | null = null;

/** The attachment pictures beside the clicked one: in the rendered note, an item body or the preview. */
function picturesAround(img: HTMLImageElement): HTMLImageElement[] {
  const box = img.closest('.qbd, .ibody, .preview') ?? img.parentElement;
  return box ? Array.from(box.querySelectorAll<HTMLImageElement>('img[data-att]')) : [];
}

/** The picture as PNG bytes: a PNG as it is, any other type drawn onto a canvas of its size. */
async function pngOf(img: HTMLImageElement): Promise<Blob> {
  const res = await fetch(img.src);
  const blob = await res.blob();
  if (blob.type === 'image/png') return blob;
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('png'))), 'image/png'));
}

/** Opens the viewer at the clicked picture; `toast` shows the results of copying and saving. */
export function openPictureViewer(clicked: HTMLImageElement, toast: (text: string) => void): void {
  closeOpen?.();
  const pictures = picturesAround(clicked);
  if (pictures.length === 0) return;
  let at = Math.max(0, pictures.indexOf(clicked));
  const layer = document.createElement('div');
  layer.className = 'pviewer';
  layer.setAttribute('role', 'dialog');
  const several = pictures.length > 1;
  layer.innerHTML =
    '<div class="pbar">' +
    `<button type="button" class="btn ghost" data-pv="copy">${iconSvg('copy', 's16')}<span>复制</span></button>` +
    `<button type="button" class="btn ghost" data-pv="save">${iconSvg('download', 's16')}<span>另存为</span></button>` +
    `<button type="button" class="btn icon ghost" data-pv="close" title="关掉（Esc）" aria-label="关掉（Esc）">${iconSvg('x')}</button></div>` +
    `<button type="button" class="btn icon pprev" data-pv="prev" title="上一张" aria-label="上一张"${several ? '' : ' hidden'}>${iconSvg('chevron-left')}</button>` +
    '<img class="pimg" alt="">' +
    `<button type="button" class="btn icon pnext" data-pv="next" title="下一张" aria-label="下一张"${several ? '' : ' hidden'}>${iconSvg('chevron-right')}</button>` +
    '<p class="pline"></p>';
  const img = layer.querySelector<HTMLImageElement>('.pimg')!;
  const line = layer.querySelector<HTMLElement>('.pline')!;
  const show = (): void => {
    const pic = pictures[at]!;
    img.src = pic.src;
    img.alt = pic.alt;
    line.textContent = `${pic.alt || '图片'} · ${at + 1} / ${pictures.length}${several ? ' · ← → 切换' : ''}`;
  };
  const move = (step: number): void => {
    at = (at + step + pictures.length) % pictures.length;
    show();
  };
  const keys = (e: KeyboardEvent): void => {
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowLeft') move(-1);
    else if (e.key === 'ArrowRight') move(1);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const close = (): void => {
    document.removeEventListener('keydown', keys, true);
    layer.remove();
    closeOpen = null;
  };
  layer.addEventListener('click', (e) => {
    const target = e.target as Element;
    const action = target.closest<HTMLElement>('[data-pv]')?.dataset.pv;
    if (action === 'close') close();
    else if (action === 'prev') move(-1);
    else if (action === 'next') move(1);
    else if (action === 'copy') {
      void pngOf(img)
        .then((png) => navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]))
        .then(() => toast('图片已复制'), (error: unknown) => toast(error instanceof Error && error.message === 'png' ? '没复制上，再试一次' : errorText(error)));
    } else if (action === 'save') {
      const file = pictures[at]!.dataset.att ?? '';
      appApi.saveAttachmentAs(file).then(
        (path) => {
          if (path) toast(`存好了：${path}`);
        },
        (error: unknown) => toast(errorText(error)),
      );
    } else if (target === layer) close();
  });
  document.addEventListener('keydown', keys, true);
  document.body.append(layer);
  closeOpen = close;
  show();
}
