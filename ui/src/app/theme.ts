import type { Lang } from '../lib/i18n';
import type { Theme } from '../lib/settings';

// "system" leaves the palette to the desktop's colour scheme
// (prefers-color-scheme); "light" and "dark" force one.
export function applyDocument(doc: Document, theme: Theme, lang: Lang, os: string): void {
  const root = doc.documentElement;
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  root.setAttribute('lang', lang);
  root.setAttribute('data-os', os);
}
