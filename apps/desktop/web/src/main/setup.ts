// Starts the settings view and the trash view: their frames, the sections, and what they follow.
import { type Settings } from '../util';
import { releaseNotes, renderUpdate } from './setdata';
import { startGeneral } from './setgeneral';
import { editorBusy, settingsChangedRedraw } from './setremind';
import { startQuick } from './setquick';
import { drawSyncDot, syncStatusChanged } from './setsync';
import { SET, buildSettings, drawSettings, focusSettingsSearch, openSettings, recorder, typingInSettings } from './settings';
import { S, hooks, type View } from './state';
import { buildTrash, drawTrash } from './trash';

/** Builds both views and wires the hooks the frame calls. */
export function startSettingsViews(): void {
  buildSettings();
  drawSyncDot();
  buildTrash();
  hooks.openSettings = openSettings;
  hooks.releaseNotes = () => releaseNotes();
  const shown = hooks.viewShown;
  hooks.viewShown = (view: View) => {
    shown(view);
    recorder.stop();
    if (view === 'settings') void drawSettings();
    if (view === 'trash') drawTrash();
  };
  const update = hooks.renderUpdate;
  hooks.renderUpdate = () => {
    update();
    renderUpdate();
  };
  startGeneral();
  startQuick();
}

/** What the settings and trash views do on a page-wide redraw. */
export function renderSettingsViews(): void {
  drawTrash();
  drawSyncDot();
  if (S.view === 'settings' && SET.sec === 'data' && !SET.query) void drawSettings();
}

/** On `settings-changed`: the shown settings section follows a change made elsewhere. */
export function settingsChanged(before: Settings | null, after: Settings): void {
  if (JSON.stringify(before) === JSON.stringify(after)) return;
  if (S.view !== 'settings' || SET.query || SET.recording || typingInSettings() || editorBusy()) {
    settingsChangedRedraw(before?.widget !== after.widget);
    return;
  }
  void drawSettings();
}

export { focusSettingsSearch, syncStatusChanged };
