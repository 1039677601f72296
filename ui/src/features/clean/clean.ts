// The work of cleaning: the plan to confirm, the clean with its progress,
// and what the answer changes in the shell's state.
import type { Host } from '../../lib/host';
import { resultHold } from '../../lib/showing';
import type { CleanOutcome, CleanPlan, CleanPlanItem, CleanProgress, CleanReport, ScanReport } from '../../lib/types';
import { withRemoved } from '../overview/selection';
import { listTrash, type TrashHost } from '../trash/trash';

// The part of the shell's state that cleaning reads and changes.
export interface CleanSlice {
  scan: ScanReport | null;
  selection: ReadonlySet<string>;
  // At most one of plan, progress and result is open.
  cleanPlan: CleanPlan | null;
  cleaning: boolean;
  // The plan items being cleaned, to tell which one the progress is at.
  cleanItems: CleanPlanItem[];
  cleanProgress: CleanProgress | null;
  cleanResult: CleanReport | null;
  // The page's id of the clean call the result answers: the dialog tells
  // the core once it has shown it.
  cleanResultCall: string | null;
}

export type CleanHost = Host<CleanSlice> & TrashHost;

// "Clean…": asks the core what the selection would do.
export async function planClean(shell: CleanHost): Promise<void> {
  const ids = [...shell.get().selection];
  if (ids.length === 0) return;
  try {
    const plan = await shell.api.planClean(ids);
    shell.update({ cleanPlan: plan, cleanResult: null });
    shell.track('clean_review');
  } catch (reason) {
    shell.showError(reason);
  }
}

export function closePlan(shell: CleanHost): void {
  shell.update({ cleanPlan: null });
}

export async function confirmClean(shell: CleanHost): Promise<void> {
  const plan = shell.get().cleanPlan;
  if (!plan || plan.items.length === 0) return;
  const ids = plan.items.map((i) => i.id);
  shell.update({
    cleanPlan: null,
    cleaning: true,
    cleanItems: plan.items,
    cleanProgress: { done: 0, total: ids.length, title: '', finder: false },
  });
  shell.track('clean_confirm');
  await finishClean(shell, shell.api.clean(ids));
}

// A clean the page before this one started: its progress from where it is,
// then its result, as if this page had confirmed it. The plan's items are
// not known here: the overlay finds the running item among the scan's.
export async function followClean(
  shell: CleanHost,
  followed: Promise<CleanOutcome>,
  progress: CleanProgress | null,
): Promise<void> {
  shell.update({
    cleanPlan: null,
    cleanResult: null,
    cleaning: true,
    cleanItems: [],
    cleanProgress: progress ?? { done: 0, total: 0, title: '', finder: false },
  });
  await finishClean(shell, followed);
}

async function finishClean(shell: CleanHost, cleaned: Promise<CleanOutcome>): Promise<void> {
  const call = shell.api.callOf(cleaned);
  try {
    const outcome = await cleaned;
    const hold = resultHold();
    if (hold) await hold;
    const patch: Partial<CleanSlice> = {
      cleanResult: outcome.report,
      cleanResultCall: call,
      selection: withRemoved(shell.get().selection, outcome.report.cleanedIds),
    };
    if (outcome.scan) patch.scan = outcome.scan;
    shell.update(patch);
    shell.track('clean_done');
    // What went to the Trash changes its size in the sidebar: list it again
    // rather than show the figure from before.
    if (outcome.report.usedTrash) void listTrash(shell);
  } catch (reason) {
    shell.showError(reason);
    shell.api.shown(call);
  } finally {
    shell.update({ cleaning: false, cleanItems: [], cleanProgress: null });
  }
}

// The scan's selectable findings as the items of a plan, for a clean whose
// plan this page never saw.
export function itemsOfScan(scan: ScanReport | null): CleanPlanItem[] {
  return (scan?.findings ?? [])
    .filter((f) => f.action.type !== 'manual')
    .map((f) => ({
      id: f.id,
      finding: f,
      paths: f.action.type === 'trash' ? f.action.paths : [],
      size: f.size,
      estimate: f.action.type === 'cmd',
    }));
}

export function closeCleanResult(shell: CleanHost): void {
  shell.update({ cleanResult: null });
}
