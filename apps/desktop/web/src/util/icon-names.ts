// The line icons the pages use, by the icon set's names. Markup names an icon in a data-ic attribute, scripts
// pass the name to iconSvg; the build refuses a page or script that names an icon outside this list.
export const ICON_NAMES = [
  'alarm-clock', 'app-window', 'archive', 'archive-restore', 'badge-check', 'battery-full', 'bell',
  'bell-plus', 'bell-ring', 'bluetooth', 'bold', 'bookmark', 'calculator', 'calendar-days', 'check',
  'chevron-down', 'chevron-left', 'chevron-right', 'chevron-up', 'circle-alert', 'circle-check',
  'circle-dashed', 'circle-help', 'circle-x', 'clipboard-list', 'clipboard-paste', 'clock', 'clock-alert',
  'cloud', 'cloud-off', 'code', 'command', 'columns-3', 'copy', 'download', 'ellipsis', 'external-link',
  'eye', 'eye-off', 'file-text', 'folder', 'folder-plus', 'folder-open', 'folder-search', 'folder-sync',
  'folder-x', 'fullscreen', 'github', 'globe', 'group', 'hard-drive', 'heading', 'history', 'image', 'inbox',
  'image-down', 'headset', 'info', 'layers', 'key-round', 'keyboard', 'laptop', 'layout-grid',
  'layout-panel-top', 'lightbulb', 'link', 'list', 'list-ordered', 'loader-circle', 'lock', 'maximize-2',
  'menu', 'minus', 'monitor', 'monitor-smartphone', 'monitor-up', 'moon', 'move', 'notebook-pen', 'palette',
  'panel-left', 'panel-right', 'paperclip', 'pencil', 'pin', 'pin-off', 'play', 'timer', 'plus', 'power',
  'qr-code', 'quote', 'refresh-cw', 'repeat', 'replace', 'scan-text', 'scroll-text', 'search', 'server',
  'settings', 'settings-2', 'share', 'sheet', 'shield', 'shield-alert', 'shield-check', 'shield-plus',
  'signal', 'smartphone', 'sparkles', 'square', 'square-check', 'square-plus', 'sun', 'sun-moon', 'sunrise',
  'sunset', 'table', 'terminal', 'ticket', 'text-select', 'trash-2', 'triangle-alert', 'type', 'user-round',
  'volume-2', 'volume-x', 'wand-sparkles', 'wifi', 'wifi-off', 'x', 'zap', 'circle-off', 'folder-input',
  'list-checks', 'list-todo', 'tag', 'text',
] as const;

/** One icon name of the set the pages use. */
export type IconName = (typeof ICON_NAMES)[number];
