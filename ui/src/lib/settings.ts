// The page's own settings: one JSON record in local storage, read once at
// start and written whole after every change.
import type { LangSetting } from './i18n';

export const SETTINGS_KEY = 'clarn.settings.v1';

export type Theme = 'system' | 'light' | 'dark';
export type AiSetting = 'auto' | 'off';

export interface Settings {
  lang: LangSetting;
  theme: Theme;
  days: number;
  minMb: number;
  largeMb: number;
  roots: string[] | null;
  aiSummary: AiSetting;
}

export const DEFAULT_SETTINGS: Settings = {
  lang: 'auto',
  theme: 'system',
  days: 90,
  minMb: 100,
  largeMb: 500,
  roots: null,
  aiSummary: 'auto',
};

export type NumberField = 'days' | 'minMb' | 'largeMb';

export const RANGES: Record<NumberField, { min: number; max: number }> = {
  days: { min: 1, max: 3650 },
  minMb: { min: 1, max: 100000 },
  largeMb: { min: 10, max: 1000000 },
};

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function clampField(field: NumberField, value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_SETTINGS[field];
  const { min, max } = RANGES[field];
  return Math.min(max, Math.max(min, Math.round(value)));
}

// Lays a stored record over the defaults. A field that is missing keeps its
// default; a value written by something else than this page that is not
// one the page offers falls back to the default, and numbers are rounded
// and clamped to their range.
export function mergeSettings(stored: unknown): Settings {
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...DEFAULT_SETTINGS };
  const s = stored as Record<string, unknown>;
  const d = DEFAULT_SETTINGS;
  let roots: string[] | null = d.roots;
  if (Array.isArray(s.roots)) roots = s.roots.filter((r): r is string => typeof r === 'string');
  return {
    lang: oneOf(s.lang, ['auto', 'en', 'vi'] as const, d.lang),
    theme: oneOf(s.theme, ['system', 'light', 'dark'] as const, d.theme),
    days: 'days' in s ? clampField('days', s.days) : d.days,
    minMb: 'minMb' in s ? clampField('minMb', s.minMb) : d.minMb,
    largeMb: 'largeMb' in s ? clampField('largeMb', s.largeMb) : d.largeMb,
    roots,
    aiSummary: oneOf(s.aiSummary, ['auto', 'off'] as const, d.aiSummary),
  };
}

export function readStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

// A missing entry, unreadable JSON or unavailable storage gives the defaults.
export function loadSettings(storage: Storage | null): Settings {
  if (!storage) return { ...DEFAULT_SETTINGS };
  try {
    const raw = storage.getItem(SETTINGS_KEY);
    return raw === null ? { ...DEFAULT_SETTINGS } : mergeSettings(JSON.parse(raw));
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

// A failure to store is ignored: the settings then last for this page only.
export function saveSettings(storage: Storage | null, settings: Settings): void {
  if (!storage) return;
  try {
    storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    /* storage full or unavailable: nothing more to do */
  }
}

// What a number field commits when it is left or Enter is pressed: blank
// text keeps the current value, text that is no number gives the default,
// a number is rounded and clamped. A number input hands the page an empty
// value for text it cannot read as a number, so `badInput` (its validity
// state) tells that case apart from a field the user emptied.
export function commitNumber(field: NumberField, text: string, current: number, badInput = false): number {
  if (badInput) return DEFAULT_SETTINGS[field];
  if (text.trim() === '') return current;
  const n = Number(text.trim());
  if (!Number.isFinite(n)) return DEFAULT_SETTINGS[field];
  const { min, max } = RANGES[field];
  return Math.min(max, Math.max(min, Math.round(n)));
}

// The project folders Settings lists: the stored list, or the core's
// default folders while none is stored (null until the core has answered).
export function shownRoots(roots: string[] | null, defaults: string[] | null): string[] | null {
  return roots ?? defaults;
}

// The list stored after adding a folder: it extends what is shown, so that
// adding to the defaults keeps them.
export function rootsWith(shown: readonly string[], folder: string): string[] {
  return shown.includes(folder) ? [...shown] : [...shown, folder];
}
