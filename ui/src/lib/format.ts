import type { Lang, Translate } from './i18n';

// The shared text formats of every view. The few words they use come in
// both languages here, in the same shapes.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes: number | null | undefined): string {
  let v = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (v >= 1024 && unit < UNITS.length - 1) {
    v /= 1024;
    unit++;
  }
  return unit <= 1 ? `${Math.round(v)} ${UNITS[unit]}` : `${v.toFixed(1)} ${UNITS[unit]}`;
}

const WORDS = {
  en: {
    never: 'never / unknown',
    today: 'today',
    dayAgo: (n: number) => (n === 1 ? '1 day ago' : `${n} days ago`),
    monthsAgo: (n: number) => `${n} months ago`,
    yearsAgo: (n: number) => `${n} years ago`,
    justNow: 'just now',
    minAgo: (n: number) => `${n} min ago`,
    hAgo: (n: number) => `${n} h ago`,
    days: (n: number) => (n === 1 ? '1 day' : `${n} days`),
    h: (n: number) => `${n} h`,
    min: (n: number) => `${n} min`,
  },
  vi: {
    never: 'chưa từng / không rõ',
    today: 'hôm nay',
    dayAgo: (n: number) => `${n} ngày trước`,
    monthsAgo: (n: number) => `${n} tháng trước`,
    yearsAgo: (n: number) => `${n} năm trước`,
    justNow: 'vừa xong',
    minAgo: (n: number) => `${n} phút trước`,
    hAgo: (n: number) => `${n} giờ trước`,
    days: (n: number) => `${n} ngày`,
    h: (n: number) => `${n} giờ`,
    min: (n: number) => `${n} phút`,
  },
} as const;

const DAY = 86400;

function hasTime(t: number | null | undefined): t is number {
  return typeof t === 'number' && Number.isFinite(t);
}

export function nowSecs(): number {
  return Date.now() / 1000;
}

// Whole days elapsed since a Unix time.
export function timeAgoDays(t: number | null | undefined, lang: Lang, now: number = nowSecs()): string {
  const w = WORDS[lang];
  if (!hasTime(t)) return w.never;
  const days = Math.floor((now - t) / DAY);
  if (days < 1) return w.today;
  if (days < 60) return w.dayAgo(days);
  if (days < 730) return w.monthsAgo(Math.floor(days / 30));
  return w.yearsAgo(Math.floor(days / 365));
}

export function timeAgoShort(t: number | null | undefined, lang: Lang, now: number = nowSecs()): string {
  const w = WORDS[lang];
  if (!hasTime(t)) return w.never;
  const secs = now - t;
  if (secs < 60) return w.justNow;
  if (secs < 3600) return w.minAgo(Math.floor(secs / 60));
  if (secs < DAY) return w.hAgo(Math.floor(secs / 3600));
  return timeAgoDays(t, lang, now);
}

export function formatDuration(seconds: number, lang: Lang): string {
  const w = WORDS[lang];
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const days = Math.floor(s / DAY);
  const hours = Math.floor((s % DAY) / 3600);
  const mins = Math.floor((s % 3600) / 60);
  if (days >= 1) return hours > 0 ? `${w.days(days)} ${w.h(hours)}` : w.days(days);
  if (hours >= 1) return `${w.h(hours)} ${w.min(mins)}`;
  return w.min(mins);
}

// A media length as a clock: 1:02:05, or 1:05 under an hour.
export function formatClock(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

export function formatCpu(percent: number): string {
  const p = Number.isFinite(percent) ? percent : 0;
  return p < 10 ? `${p.toFixed(1)}%` : `${Math.round(p)}%`;
}

// Paths under the home folder read as "~/…"; the home folder itself as "~".
// A home reached through a link is the home from where it really lies too
// (`realHome`): the core names what it found by what it is (a recovered
// folder, a mount point) from there.
export function homePath(
  path: string | null | undefined,
  home: string | null | undefined,
  realHome?: string | null,
): string {
  if (!path) return '';
  const shown = underHome(path, home);
  return shown === path && realHome ? underHome(path, realHome) : shown;
}

function underHome(path: string, home: string | null | undefined): string {
  if (!home) return path;
  const h = home.length > 1 ? home.replace(/[/\\]+$/, '') : home;
  if (path === h) return '~';
  if (h !== '/' && (path.startsWith(h + '/') || path.startsWith(h + '\\'))) return '~' + path.slice(h.length);
  return path;
}

// The folder that holds a path, in the "~" form: what a Trash item was
// taken from. A path with no folder part gives none.
export function parentFolder(path: string | null | undefined, home: string | null | undefined): string | null {
  if (!path) return null;
  const trimmed = path.length > 1 ? path.replace(/[/\\]+$/, '') : path;
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut < 0) return null;
  return homePath(cut === 0 ? trimmed.slice(0, 1) : trimmed.slice(0, cut), home);
}

// Seconds with one decimal, for "took {secs}s".
export function formatSecs(ms: number): string {
  return (Number.isFinite(ms) ? ms / 1000 : 0).toFixed(1);
}

// "1 item", "12 items".
export function countText(t: Translate, n: number): string {
  return n === 1 ? t('oneItem') : t('items', { n });
}

export function sizeText(t: Translate, size: number, upTo: boolean): string {
  return upTo ? t('upTo', { size: formatSize(size) }) : formatSize(size);
}
