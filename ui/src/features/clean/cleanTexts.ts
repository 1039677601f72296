// The texts of the clean dialogs, chosen from what the core answered. Kept
// apart from the components so that every variant is easy to check.
import { formatSize } from '../../lib/format';
import type { TextKey, Translate } from '../../lib/i18n';
import type { CleanFailure, CleanFailureKind, CleanPlan, CleanPlanItem, CleanProgress, CleanReport } from '../../lib/types';

export function planTitle(t: Translate, plan: CleanPlan): string {
  return plan.items.length > 0 ? t('confirmTitle', { n: plan.items.length }) : t('confirmNothing');
}

export function planSubtitle(t: Translate, plan: CleanPlan): string | null {
  if (plan.items.length === 0) return null;
  if (plan.commandTotal === 0) return t('confirmSubtitle', { size: formatSize(plan.trashTotal) });
  if (plan.trashTotal === 0) return t('confirmSubtitleCmd', { size: formatSize(plan.commandTotal) });
  return t('confirmSubtitleMixed', { trash: formatSize(plan.trashTotal), cmd: formatSize(plan.commandTotal) });
}

// The confirm button's label, or null when there is nothing to confirm.
export function planButton(t: Translate, plan: CleanPlan): string | null {
  if (plan.items.length === 0) return null;
  const size = formatSize(plan.total);
  return plan.commandTotal > 0 ? t('confirmCtaUpTo', { size }) : t('confirmCta', { size });
}

export function cleaningLine(t: Translate, p: { done: number; total: number; title: string; finder: boolean }): string | null {
  if (p.finder) return t('cleaningFinder');
  if (!p.title) return null;
  return t('cleaningItem', { done: Math.min(p.done + 1, Math.max(p.total, 1)), total: p.total, title: p.title });
}

// Whether the clean achieved nothing at all: no byte moved, no command ran
// through, no finding finished. The result then says so, rather than
// "Freed about 0 B".
export function cleanedNothing(r: CleanReport): boolean {
  return r.freed === 0 && r.commandFreedUpTo === 0 && r.cleanedIds.length === 0;
}

// A result in the warning tone: something failed, or nothing was cleaned
// of what was asked (every item skipped, say). A check mark there would
// tell of a success that did not happen.
export function cleanResultWarns(r: CleanReport): boolean {
  return r.failures.length > 0 || cleanedNothing(r);
}

// The plan item the progress is at: the core reports each item, by its
// English title, just before it works on it, in the order of the plan.
export function currentItem(items: readonly CleanPlanItem[], p: CleanProgress): CleanPlanItem | null {
  if (!p.title) return null;
  const at = items[p.done];
  if (at && at.finding.title.en === p.title) return at;
  return items.find((i) => i.finding.title.en === p.title) ?? null;
}

// While a tool's own command runs there is no measure of how far it got,
// only which programs run: "Running npm…".
export function runningCommand(t: Translate, item: CleanPlanItem | null): string | null {
  const action = item?.finding.action;
  if (!action || action.type !== 'cmd') return null;
  const programs = [...new Set(action.cmds.filter((c) => c.length > 0).map((c) => c[0].replace(/^.*\//, '')))];
  return programs.length > 0 ? t('cleaningCommand', { cmd: programs.join(', ') }) : null;
}

export function resultTitle(t: Translate, r: CleanReport): string {
  if (cleanedNothing(r)) return t('resultNothing');
  if (r.freed === 0 && r.commandFreedUpTo > 0) return t('resultCmdOnly', { size: formatSize(r.commandFreedUpTo) });
  return t('resultFreed', { size: formatSize(r.freed) });
}

export interface ResultLines {
  cleaned: string | null;
  plusCommands: string | null;
  trashNote: string | null;
  // The disk is full and the Trash already empty: said plainly, as emptying
  // it would win nothing back.
  diskFullNote: string | null;
  offerEmpty: boolean;
}

// The core looked after the clean and found nothing in the Trash. Unknown
// (not looked at, or not readable) is not empty.
function trashKnownEmpty(r: CleanReport): boolean {
  return r.trashHoldsItems === false;
}

export function resultLines(t: Translate, r: CleanReport): ResultLines {
  const trashEmpty = trashKnownEmpty(r);
  const wentToTrash = r.usedTrash && r.freed > 0 && !trashEmpty;
  // A path the Trash could not take because the disk is full: emptying the
  // Trash is what makes room, while it holds something.
  const diskFull = r.failures.some((f) => f.kind === 'diskFull');
  return {
    cleaned: cleanedNothing(r) ? null : t('resultCleaned', { n: r.cleanedIds.length }),
    plusCommands: r.freed > 0 && r.commandFreedUpTo > 0 ? t('resultCmdFreed', { size: formatSize(r.commandFreedUpTo) }) : null,
    trashNote: wentToTrash ? t('resultTrashNote') : null,
    diskFullNote: diskFull && trashEmpty ? t('resultDiskFullTrashEmpty') : null,
    offerEmpty: wentToTrash || (diskFull && !trashEmpty),
  };
}

const CLEAN_HINTS: Record<CleanFailureKind, TextKey> = {
  finderNotAllowed: 'failFinderNotAllowed',
  cancelled: 'failCancelled',
  needsYou: 'failNeedsYou',
  diskFull: 'failDiskFull',
  notAnswering: 'failNotAnswering',
};

// The hint of a failure's kind. A full disk's hint asks to empty the Trash
// only while that can win space back.
export function cleanFailureHint(t: Translate, kind: CleanFailureKind | null, trashEmpty = false): string | null {
  if (kind === 'diskFull' && trashEmpty) return t('failDiskFullTrashEmpty');
  const key = kind ? CLEAN_HINTS[kind] : undefined;
  return key ? t(key) : null;
}

// One line of "Couldn't clean": a finding's paths that failed the same way
// (the same kind) stand together, however many files of it they are.
export interface FailureLine {
  key: string;
  title: string;
  // The path shown: the one that failed, or for several the finding's own.
  path: string | null;
  hint: string | null;
  // The distinct error texts, at most MAX_ERRORS, and how many more.
  errors: string[];
  moreErrors: number;
  // How many of the finding's paths failed this way.
  count: number;
}

const MAX_ERRORS = 3;

export function failureLines(t: Translate, r: CleanReport, findingPath: (id: string) => string | null): FailureLine[] {
  const groups = new Map<string, CleanFailure[]>();
  for (const f of r.failures) {
    const key = `${f.id}\u0000${f.kind ?? ''}`;
    const group = groups.get(key);
    if (group) group.push(f);
    else groups.set(key, [f]);
  }
  return [...groups].map(([key, group]) => {
    const first = group[0];
    const errors = [...new Set(group.map((f) => f.error))];
    return {
      key,
      title: first.title,
      path: group.length === 1 ? first.path : (findingPath(first.id) ?? first.path),
      hint: cleanFailureHint(t, first.kind, trashKnownEmpty(r)),
      errors: errors.slice(0, MAX_ERRORS),
      moreErrors: Math.max(0, errors.length - MAX_ERRORS),
      count: group.length,
    };
  });
}
