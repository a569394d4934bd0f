// The main window's page (index.html): title bar, sidebar, the views, the reminder drawer, the
// search palette and the menu, dialog and toast layers. Imports are in load order.
import { queryOne } from './util';
import './parse';
import './quick';
import './md';
import './notes';
import './tidyask';
import './catnew';
import './official';
import { mascotSlots } from './mascot';
import './otp';
import './sound';

/** The frame the views draw into. */
interface MainFrame {
  frame: HTMLElement;
  panel: HTMLElement;
  cats: HTMLElement[];
}

function start(): MainFrame | null {
  const frame = queryOne('.frame');
  const panel = queryOne('#main');
  if (!frame || !panel) {
    console.error('index.html: the page frame is missing');
    return null;
  }
  return { frame, panel, cats: mascotSlots(frame) };
}

start();
