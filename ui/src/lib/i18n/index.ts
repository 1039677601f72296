import { en, type TextKey } from './en';
import { vi } from './vi';

export type { TextKey };
export type Lang = 'en' | 'vi';
export type LangSetting = 'auto' | Lang;
export type Values = Record<string, string | number>;

export const dictionaries: Record<Lang, Record<TextKey, string>> = { en, vi };

// The names that depend on the platform, available in every text.
export function platformNames(os: string, lang: Lang): { trash: string; fm: string; monitor: string } {
  const v = lang === 'vi';
  if (os === 'macos') return { trash: v ? 'Thùng rác' : 'Trash', fm: 'Finder', monitor: 'Activity Monitor' };
  if (os === 'windows')
    return { trash: v ? 'Thùng rác (Recycle Bin)' : 'Recycle Bin', fm: 'Explorer', monitor: 'Task Manager' };
  return {
    trash: v ? 'Thùng rác' : 'Trash',
    fm: v ? 'trình quản lý file' : 'the file manager',
    monitor: v ? 'trình theo dõi hệ thống' : 'System Monitor',
  };
}

// One pass over the template: a value that itself holds "{trash}" (a file
// name, say) is copied as it is and never expanded again. A placeholder
// without a value keeps its braces.
export function substitute(template: string, values: Values): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function lookup(lang: Lang, key: TextKey): string {
  const own = dictionaries[lang][key];
  return own !== undefined ? own : en[key];
}

// The finished text: the call's own values win over the platform names.
export function translate(lang: Lang, os: string, key: TextKey, values: Values = {}): string {
  return substitute(lookup(lang, key), { ...platformNames(os, lang), ...values });
}

export type Translate = (key: TextKey, values?: Values) => string;

export function makeTranslate(lang: Lang, os: string): Translate {
  return (key, values) => translate(lang, os, key, values);
}

// "auto" follows the system language: anything that begins with "vi".
export function effectiveLang(setting: LangSetting, systemLocale: string | null | undefined): Lang {
  if (setting === 'en' || setting === 'vi') return setting;
  return systemLang(systemLocale);
}

export function systemLang(systemLocale: string | null | undefined): Lang {
  return (systemLocale ?? '').toLowerCase().startsWith('vi') ? 'vi' : 'en';
}

export interface LocalizedText {
  en: string;
  vi: string;
}

// A bilingual text of the core.
export function localized(text: LocalizedText | null | undefined, lang: Lang): string {
  if (!text) return '';
  if (lang === 'vi' && text.vi) return text.vi;
  return text.en ?? '';
}
