// The program's image as every window's icon: the browser shows a page's icon as its window's icon (task bar,
// window switcher), and a page without one gets the browser's globe. The same face as the tray's image.

/** The face as an SVG image: a warm disc with two eyes and a mouth. */
export const APP_ICON_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">' +
  '<circle cx="32" cy="33.3" r="28.2" fill="#f6b33c"/>' +
  '<ellipse cx="21.8" cy="28.2" rx="4.5" ry="5.8" fill="#3a2a1a"/>' +
  '<ellipse cx="42.2" cy="28.2" rx="4.5" ry="5.8" fill="#3a2a1a"/>' +
  '<rect x="24.3" y="42.9" width="15.4" height="3.8" fill="#3a2a1a"/>' +
  '</svg>';

/** The image as the address of a page icon. */
export const APP_ICON_URL = `data:image/svg+xml,${encodeURIComponent(APP_ICON_SVG)}`;

/** Gives the document the program's icon, once. */
export function showAppIcon(doc: Document): void {
  if (doc.head.querySelector('link[rel="icon"]')) return;
  const link = doc.createElement('link');
  link.rel = 'icon';
  link.type = 'image/svg+xml';
  link.href = APP_ICON_URL;
  doc.head.append(link);
}
