// The work of cleaning and of the Trash: calls to the core, the dialogs they
// open and what their answers change in the shell's state.
import type { Shell, ShellState, TrashConfirm } from './shell';
import type { ConfirmMode, TrashMode } from './dialogTexts';
import { isSelectable, safeSelectable, withAdded, withRemoved } from './selection';
import type { Finding, TrashEntry, TrashListing, TrashOutcome } from './types';

// While one of these runs, nothing else that changes files may start.
export function busy(state: ShellState): boolean {
  return state.progress.running || state.cleaning || state.trashOp !== null || state.uninstall.running !== null;
}

export function setSelection(shell: Shell, selection: ReadonlySet<string>): void {
  shell.update({ selection });
}

export function selectFindings(shell: Shell, findings: readonly Finding[]): void {
  const ids = findings.filter(isSelectable).map((f) => f.id);
  setSelection(shell, withAdded(shell.get().selection, ids));
}

export function selectAllSafe(shell: Shell): void {
  selectFindings(shell, safeSelectable(shell.get().scan?.findings ?? []));
}

export async function reveal(shell: Shell, path: string | null): Promise<void> {
  if (!path) return;
  try {
    await shell.api.reveal(path);
  } catch (reason) {
    shell.showError(reason);
  }
}

// "Clean…": asks the core what the selection would do.
export async function planClean(shell: Shell): Promise<void> {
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

export function closePlan(shell: Shell): void {
  shell.update({ cleanPlan: null });
}

export async function confirmClean(shell: Shell): Promise<void> {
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
  try {
    const outcome = await shell.api.clean(ids);
    const patch: Partial<ShellState> = {
      cleanResult: outcome.report,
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
  } finally {
    shell.update({ cleaning: false, cleanItems: [], cleanProgress: null });
  }
}

export function closeCleanResult(shell: Shell): void {
  shell.update({ cleanResult: null });
}

// The Trash.

// Lists the Trash; the answer, or null when the call was rejected.
export async function listTrash(shell: Shell): Promise<TrashListing | null> {
  shell.update({ trashLoading: true });
  try {
    const listing = await shell.api.trashList();
    shell.update({ trashListing: listing });
    return listing;
  } catch (reason) {
    shell.showError(reason);
    return null;
  } finally {
    shell.update({ trashLoading: false });
  }
}

export function openConfirm(shell: Shell, mode: ConfirmMode, items: TrashEntry[], note: TrashConfirm['note'] = null): void {
  shell.update({ trashConfirm: { mode, items, note } });
}

export function closeConfirm(shell: Shell): void {
  shell.update({ trashConfirm: null });
}

// The outcome of a Trash operation replaces the listing, the scan when the
// core sent one, and the disk figures of the kept app_info.
export function applyOutcome(shell: Shell, outcome: TrashOutcome): void {
  const { info } = shell.get();
  const patch: Partial<ShellState> = { trashListing: outcome.listing };
  if (outcome.scan) patch.scan = outcome.scan;
  if (info) patch.info = { ...info, disk: outcome.disk };
  shell.update(patch);
}

async function runTrashOp(shell: Shell, mode: TrashMode, call: () => Promise<TrashOutcome>): Promise<void> {
  shell.update({ trashOp: mode, trashResult: null });
  try {
    const outcome = await call();
    applyOutcome(shell, outcome);
    shell.track(mode === 'empty' ? 'trash_empty' : mode === 'delete' ? 'trash_delete' : 'trash_restore');
    shell.update({ trashResult: { mode, outcome } });
  } catch (reason) {
    shell.showError(reason);
  } finally {
    shell.update({ trashOp: null });
  }
}

export async function confirmTrash(shell: Shell): Promise<void> {
  const confirm = shell.get().trashConfirm;
  if (!confirm) return;
  shell.update({ trashConfirm: null });
  if (confirm.mode === 'empty') await runTrashOp(shell, 'empty', () => shell.api.trashEmpty());
  else await runTrashOp(shell, 'delete', () => shell.api.trashDelete(confirm.items.map((i) => i.id)));
}

// Putting back needs no confirmation: nothing is lost by it.
export async function restoreTrash(shell: Shell, ids: string[]): Promise<void> {
  if (ids.length === 0) return;
  await runTrashOp(shell, 'restore', () => shell.api.trashRestore(ids));
}

export function closeTrashResult(shell: Shell): void {
  shell.update({ trashResult: null });
}

// Emptying, as other views offer it: when there is nothing to empty, or the
// Trash can't be read, the Trash view shows why instead.
export async function emptyTrashFlow(shell: Shell): Promise<void> {
  const listing = await listTrash(shell);
  if (!listing) return;
  if (listing.count === 0 || listing.access === 'denied') {
    shell.setView({ name: 'trash' });
    return;
  }
  openConfirm(shell, 'empty', listing.items, null);
}

// Deleting chosen Trash items for good, as other views offer it.
export async function deleteChosenFlow(shell: Shell, ids: readonly string[], containersNote: boolean): Promise<void> {
  const listing = await listTrash(shell);
  if (!listing) return;
  const wanted = new Set(ids);
  const items = listing.items.filter((i) => wanted.has(i.id));
  if (items.length > 0 && listing.canDeleteItems) {
    openConfirm(shell, 'delete', items, containersNote ? 'trashContainersNote' : null);
    return;
  }
  shell.setView({ name: 'trash' });
}
