// Line icons as SVG markup. The drawings come from the lucide-static icon set, looked up by the names the
// pages use (icon-names.ts); an icon the set lacks is drawn here. Each import below names an icon the set
// must have, so a missing one stops the build, and the map's type makes it hold every used name.
import {
  AlarmClock, AppWindow, Archive, ArchiveRestore, BadgeCheck, BatteryFull, Bell, BellPlus, BellRing,
  Bluetooth, Bold, Bookmark, Calculator, CalendarDays, Check, ChevronDown, ChevronLeft, ChevronRight,
  ChevronUp, CircleAlert, CircleCheck, CircleDashed, CircleHelp, CircleOff, CircleX, ClipboardList,
  ClipboardPaste, Clock, ClockAlert, Cloud, CloudOff, Code, Columns3, Command, Copy, Download, Ellipsis,
  ExternalLink, Eye, EyeOff, FileText, Folder, FolderInput, FolderOpen, FolderPlus, FolderSearch, FolderSync,
  FolderX, Fullscreen, Globe, Group, HardDrive, Heading, Headset, History, Image, ImageDown, Inbox, Info,
  KeyRound, Keyboard, Laptop, Layers, LayoutGrid, LayoutPanelTop, Lightbulb, Link, List, ListChecks,
  ListOrdered, ListTodo, LoaderCircle, Lock, Maximize2, Menu, Minus, Monitor, MonitorSmartphone, MonitorUp,
  Moon, Move, NotebookPen, Palette, PanelLeft, PanelRight, Paperclip, Pencil, Pin, PinOff, Play, Plus, Power,
  QrCode, Quote, RefreshCw, Repeat, Replace, ScanText, ScrollText, Search, Server, Settings, Settings2,
  Share, Sheet, Shield, ShieldAlert, ShieldCheck, ShieldPlus, Signal, Smartphone, Sparkles, Square,
  SquareCheck, SquarePlus, Sun, SunMoon, Sunrise, Sunset, Table, Tag, Terminal, Text, TextSelect, Ticket,
  Timer, Trash2, TriangleAlert, Type, UserRound, Volume2, VolumeX, WandSparkles, Wifi, WifiOff, X, Zap,
} from 'lucide-static';

import { ICON_NAMES, type IconName } from './icon-names';

export { ICON_NAMES, type IconName } from './icon-names';

/** Icons of our own, drawn on the same 24 × 24 grid as line strokes: the inner elements of the svg. */
const OWN: Readonly<Record<'github', string>> = {
  // A cat's head with pointed ears over a short forked stem, for the link to the source repository.
  github:
    '<path d="M6.5 3.5 8.4 6.6a7.2 7.2 0 0 1 7.2 0l1.9-3.1.6 4.6A6.6 6.6 0 0 1 19 12c0 3.6-2.9 6-7 6s-7-2.4-7-6a6.6 6.6 0 0 1 .9-3.9Z"/>' +
    '<path d="M9.5 12.5v.5"/><path d="M14.5 12.5v.5"/><path d="M10 18v3.5"/><path d="M14 18v3.5"/>',
};

const SET: Readonly<Record<Exclude<IconName, 'github'>, string>> = {
  'alarm-clock': AlarmClock,
  'app-window': AppWindow,
  'archive': Archive,
  'archive-restore': ArchiveRestore,
  'badge-check': BadgeCheck,
  'battery-full': BatteryFull,
  'bell': Bell,
  'bell-plus': BellPlus,
  'bell-ring': BellRing,
  'bluetooth': Bluetooth,
  'bold': Bold,
  'bookmark': Bookmark,
  'calculator': Calculator,
  'calendar-days': CalendarDays,
  'check': Check,
  'chevron-down': ChevronDown,
  'chevron-left': ChevronLeft,
  'chevron-right': ChevronRight,
  'chevron-up': ChevronUp,
  'circle-alert': CircleAlert,
  'circle-check': CircleCheck,
  'circle-dashed': CircleDashed,
  'circle-help': CircleHelp,
  'circle-x': CircleX,
  'clipboard-list': ClipboardList,
  'clipboard-paste': ClipboardPaste,
  'clock': Clock,
  'clock-alert': ClockAlert,
  'cloud': Cloud,
  'cloud-off': CloudOff,
  'code': Code,
  'command': Command,
  'columns-3': Columns3,
  'copy': Copy,
  'download': Download,
  'ellipsis': Ellipsis,
  'external-link': ExternalLink,
  'eye': Eye,
  'eye-off': EyeOff,
  'file-text': FileText,
  'folder': Folder,
  'folder-plus': FolderPlus,
  'folder-open': FolderOpen,
  'folder-search': FolderSearch,
  'folder-sync': FolderSync,
  'folder-x': FolderX,
  'fullscreen': Fullscreen,
  'globe': Globe,
  'group': Group,
  'hard-drive': HardDrive,
  'heading': Heading,
  'history': History,
  'image': Image,
  'inbox': Inbox,
  'image-down': ImageDown,
  'headset': Headset,
  'info': Info,
  'layers': Layers,
  'key-round': KeyRound,
  'keyboard': Keyboard,
  'laptop': Laptop,
  'layout-grid': LayoutGrid,
  'layout-panel-top': LayoutPanelTop,
  'lightbulb': Lightbulb,
  'link': Link,
  'list': List,
  'list-ordered': ListOrdered,
  'loader-circle': LoaderCircle,
  'lock': Lock,
  'maximize-2': Maximize2,
  'menu': Menu,
  'minus': Minus,
  'monitor': Monitor,
  'monitor-smartphone': MonitorSmartphone,
  'monitor-up': MonitorUp,
  'moon': Moon,
  'move': Move,
  'notebook-pen': NotebookPen,
  'palette': Palette,
  'panel-left': PanelLeft,
  'panel-right': PanelRight,
  'paperclip': Paperclip,
  'pencil': Pencil,
  'pin': Pin,
  'pin-off': PinOff,
  'play': Play,
  'timer': Timer,
  'plus': Plus,
  'power': Power,
  'qr-code': QrCode,
  'quote': Quote,
  'refresh-cw': RefreshCw,
  'repeat': Repeat,
  'replace': Replace,
  'scan-text': ScanText,
  'scroll-text': ScrollText,
  'search': Search,
  'server': Server,
  'settings': Settings,
  'settings-2': Settings2,
  'share': Share,
  'sheet': Sheet,
  'shield': Shield,
  'shield-alert': ShieldAlert,
  'shield-check': ShieldCheck,
  'shield-plus': ShieldPlus,
  'signal': Signal,
  'smartphone': Smartphone,
  'sparkles': Sparkles,
  'square': Square,
  'square-check': SquareCheck,
  'square-plus': SquarePlus,
  'sun': Sun,
  'sun-moon': SunMoon,
  'sunrise': Sunrise,
  'sunset': Sunset,
  'table': Table,
  'terminal': Terminal,
  'ticket': Ticket,
  'text-select': TextSelect,
  'trash-2': Trash2,
  'triangle-alert': TriangleAlert,
  'type': Type,
  'user-round': UserRound,
  'volume-2': Volume2,
  'volume-x': VolumeX,
  'wand-sparkles': WandSparkles,
  'wifi': Wifi,
  'wifi-off': WifiOff,
  'x': X,
  'zap': Zap,
  'circle-off': CircleOff,
  'folder-input': FolderInput,
  'list-checks': ListChecks,
  'list-todo': ListTodo,
  'tag': Tag,
  'text': Text,
};

/** The inner elements of an svg text of the set (its paths, circles, …), on one line. */
function innerMarkup(svg: string): string {
  const open = svg.indexOf('>', svg.indexOf('<svg'));
  const close = svg.lastIndexOf('</svg>');
  return svg.slice(open + 1, close).replace(/\s*\n\s*/g, '');
}

const bodies = new Map<IconName, string>();

function iconBody(name: IconName): string {
  let body = bodies.get(name);
  if (body === undefined) {
    body = name === 'github' ? OWN.github : innerMarkup(SET[name]);
    bodies.set(name, body);
  }
  return body;
}

const KNOWN: ReadonlySet<string> = new Set(ICON_NAMES);

/** Whether a text (for example a `data-ic` value read from the page) names an icon the pages use. */
export function isIconName(text: string): text is IconName {
  return KNOWN.has(text);
}

/**
 * The markup of one line icon: an `svg` with the set's class `lucide`, the per-icon class and the extra
 * class, drawn in the current text colour with 1.75-wide round strokes, hidden from screen readers.
 * A name outside the set gives the empty text.
 */
export function iconSvg(name: IconName, extraClass = ''): string {
  if (!isIconName(name)) return '';
  const classes = `lucide lucide-${name}${extraClass ? ` ${extraClass.replace(/[&<>"']/g, '')}` : ''}`;
  return (
    `<svg class="${classes}" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" ` +
    `stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">` +
    `${iconBody(name)}</svg>`
  );
}
