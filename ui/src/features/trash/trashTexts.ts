// The texts of the Trash view and its dialogs, chosen from what the core
// answered.
import { countText, formatSize, homePath } from '../../lib/format';
import type { TextKey, Translate } from '../../lib/i18n';
import type { TrashEntry, TrashFailureKind, TrashListing, TrashNote, TrashNoteKind, TrashOpReport } from '../../lib/types';

export interface SetSize {
  size: number;
  partial: boolean;
}

// The known sizes added up; partial when any size is unknown.
export function setSize(items: readonly TrashEntry[]): SetSize {
  let size = 0;
  let partial = false;
  for (const i of items) {
    if (i.size === null || i.size === undefined) partial = true;
    else size += i.size;
  }
  return { size, partial };
}

export function trashSummary(t: Translate, l: TrashListing): string {
  const values = { n: l.count, size: formatSize(l.total) };
  return l.sizesPartial ? t('trashSummaryPartial', values) : t('trashSummary', values);
}

export function entrySize(t: Translate, e: TrashEntry): string {
  return e.size === null || e.size === undefined ? t('trashSizeUnknown') : formatSize(e.size);
}

export type ConfirmMode = 'empty' | 'delete';
export type TrashMode = ConfirmMode | 'restore';

// How many items the confirmation lists by name; the rest are counted.
export const CONFIRM_SHOWN = 8;

export interface ConfirmTexts {
  title: string;
  count: string;
  frees: string;
  button: string;
  shown: TrashEntry[];
  more: string | null;
}

export function confirmTexts(t: Translate, mode: ConfirmMode, items: readonly TrashEntry[]): ConfirmTexts {
  const { size, partial } = setSize(items);
  const sizeText = formatSize(size);
  const rest = items.length - CONFIRM_SHOWN;
  return {
    title: mode === 'empty' ? t('trashConfirmEmpty') : t('trashConfirmDelete', { n: items.length }),
    count: countText(t, items.length),
    frees: partial ? t('trashConfirmFreesPartial', { size: sizeText }) : t('trashConfirmFrees', { size: sizeText }),
    button: `${mode === 'empty' ? t('trashConfirmCtaEmpty') : t('trashConfirmCtaDelete')} · ${sizeText}`,
    shown: items.slice(0, CONFIRM_SHOWN),
    more: rest > 0 ? t('trashMore', { n: rest }) : null,
  };
}

export function trashResultTitle(t: Translate, mode: TrashMode, r: TrashOpReport): string {
  if (mode === 'restore') return r.done === 1 ? t('trashRestoredOne') : t('trashRestored', { n: r.done });
  if (r.done > 0) return t('trashDone', { n: r.done, size: formatSize(r.freed) });
  return t('trashNothingDone');
}

// The heading over the items that failed, named for what failed.
export function trashFailuresHeading(t: Translate, mode: TrashMode): string {
  return t(mode === 'restore' ? 'trashRestoreFailures' : 'trashFailures');
}

export function trashResultLine(t: Translate, listing: TrashListing): string {
  return listing.count === 0 ? t('trashEmptyState') : t('trashLeft', { summary: trashSummary(t, listing) });
}

const TRASH_HINTS: Record<TrashFailureKind, TextKey | null> = {
  needsFullDiskAccess: 'failNeedsFda',
  locked: 'failLocked',
  finderNotAllowed: 'failTrashFinder',
  cancelled: 'failTrashCancelled',
  changed: 'failChanged',
  diskFull: 'failTrashDiskFull',
  notAnswering: 'failTrashNotAnswering',
  other: null,
};

// A removal the system refused has, outside macOS, no Finder to ask, and
// emptying the Trash would meet the same refusal: its hint says so.
export function trashFailureHint(t: Translate, kind: TrashFailureKind, os: string): string | null {
  if (kind === 'locked' && os !== 'macos') return t('failLockedLinux');
  const key = TRASH_HINTS[kind];
  return key ? t(key) : null;
}

export interface AccessBanner {
  text: string;
  // The core's own words of why the Trash could not be read, when told.
  detail: string | null;
  warning: boolean;
  // Whether the banner offers macOS's Full Disk Access settings.
  fullDiskAccess: boolean;
}

// The banner over a Trash the listing could not read whole, or null. Full
// Disk Access and Finder are macOS's; elsewhere a Trash that cannot be read
// is said so plainly, with the reason, and no settings page is offered.
export function trashAccessBanner(t: Translate, l: TrashListing, os: string): AccessBanner | null {
  if (l.access === 'finder') return { text: t('trashFinderBanner'), detail: null, warning: false, fullDiskAccess: true };
  if (l.access !== 'denied') return null;
  if (os === 'macos') return { text: t('trashDeniedBanner'), detail: null, warning: true, fullDiskAccess: true };
  return { text: t('trashUnreadableBanner'), detail: l.error || null, warning: true, fullDiskAccess: false };
}

export const KIND_NAMES: Record<string, TextKey> = {
  file: 'kindFile',
  folder: 'kindFolder',
  app: 'kindApp',
  link: 'kindLink',
};

export function kindName(t: Translate, kind: string): string {
  const key = KIND_NAMES[kind];
  return key ? t(key) : kind;
}

const NOTE_TEXTS: Record<TrashNoteKind, TextKey> = {
  setAside: 'trashNoteSetAside',
  mountNotAnswering: 'trashMountNotAnswering',
  heldElsewhere: 'trashNoteHeldElsewhere',
};

// The listing's notes as lines, in the core's order. A kind this page does
// not know (from a newer core) is left out rather than worded wrongly.
export function trashNoteLines(t: Translate, notes: readonly TrashNote[] | undefined, home: string | null): string[] {
  return (notes ?? [])
    .filter((n) => Object.prototype.hasOwnProperty.call(NOTE_TEXTS, n.kind))
    .map((n) => t(NOTE_TEXTS[n.kind], { path: homePath(n.path, home), name: n.name ?? '' }));
}
