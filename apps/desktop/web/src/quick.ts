// Launcher ranking and capture helpers, shared by the quick box, the widget and the main page. The parts live
// in quick/.
export {
  EMPTY_STATS,
  entryIcon,
  entrySubtitle,
  highlightName,
  highlightPlain,
  homeEntries,
  kindLabel,
  pinyinMatch,
  rankEntries,
  recentEntries,
  shortName,
  visibleEntries,
  type LauncherStats,
  type Ranked,
  type RankConfig,
} from './quick/ranking';
export {
  CAPTURE_AI_LIMIT_MS,
  attachCapturePics,
  bytesKey,
  captureAndSave,
  capturePreview,
  newCaptureProgress,
  pastedPictures,
  undoCapture,
  type CapturePicture,
  type CaptureProgress,
  type CapturePreview,
  type CaptureResult,
} from './quick/capture';
